/*
 * Turns decimal text into an unsigned number in one left-to-right pass, or returns a NumberError
 * that says why it could not.
 */
#include "cli/number_parse.hpp"

namespace qel::cli {

Result<std::uint64_t, NumberError> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.empty()) return NumberError{"cannot parse integer from empty string"};
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return NumberError{"invalid digit found in string"};
    std::uint64_t value = 0;
    // Overflow is only remembered, so a bad character further on still decides the error: with max
    // 255, "999x" reports an invalid digit, not a number too large.
    bool overflow = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return NumberError{"invalid digit found in string"};
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (!overflow && (value > (max - digit) / 10)) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    if (overflow) return NumberError{"number too large to fit in target type"};
    return value;
}

}  // namespace qel::cli
