/*
 * Finds the first broken UTF-8 sequence by stepping through the shared decoder, and puts such an
 * error into words.
 */
#include "utils/utf8_text.hpp"

#include <fmt/format.h>

#include "utils/text.hpp"

namespace qel::utils {

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        const base::Utf8Step step = base::decode_utf8(bytes, pos);
        if (!step.valid) {
            // No length is given when the input ends inside a sequence: a lone C3 after four ASCII
            // bytes is reported as incomplete from index 4.
            if (step.truncated) return Utf8Error{pos, std::nullopt};
            return Utf8Error{pos, step.length};
        }
        pos += step.length;
    }
    return std::nullopt;
}

std::string describe_utf8_error(const Utf8Error& error) {
    if (error.error_length) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_length, error.valid_up_to);
    }
    return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

std::string trim_white_space(std::string_view text) { return trim(text); }

}  // namespace qel::utils
