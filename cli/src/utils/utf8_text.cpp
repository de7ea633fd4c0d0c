#include "utils/utf8_text.hpp"

#include "utils/text.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

namespace qel::utils {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Checks one sequence starting at `pos`. Returns its length when valid; otherwise fills `error`.
size_t check_sequence(std::string_view s, size_t pos, std::optional<size_t>& error, bool& failed) {
    const auto first = static_cast<unsigned char>(s[pos]);
    if (first < 0x80) return 1;
    size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF) width = 2;
    else if (first >= 0xE0 && first <= 0xEF) width = 3;
    else if (first >= 0xF0 && first <= 0xF4) width = 4;
    failed = true;
    if (width == 0) {
        error = 1;
        return 0;
    }
    auto byte_at = [&](size_t k) -> std::optional<unsigned char> {
        if (pos + k >= s.size()) return std::nullopt;
        return static_cast<unsigned char>(s[pos + k]);
    };
    auto second = byte_at(1);
    if (!second) {
        error = std::nullopt;
        return 0;
    }
    unsigned char lo = 0x80, hi = 0xBF;
    if (first == 0xE0) lo = 0xA0;
    else if (first == 0xED) hi = 0x9F;
    else if (first == 0xF0) lo = 0x90;
    else if (first == 0xF4) hi = 0x8F;
    if (*second < lo || *second > hi) {
        error = 1;
        return 0;
    }
    for (size_t k = 2; k < width; ++k) {
        auto next = byte_at(k);
        if (!next) {
            error = std::nullopt;
            return 0;
        }
        if (!is_continuation(*next)) {
            error = k;
            return 0;
        }
    }
    failed = false;
    return width;
}

}  // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        std::optional<size_t> error_length;
        bool failed = false;
        size_t n = check_sequence(bytes, pos, error_length, failed);
        if (failed) return Utf8Error{pos, error_length};
        pos += n;
    }
    return std::nullopt;
}

std::string describe_utf8_error(const Utf8Error& error) {
    if (error.error_length) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_length, error.valid_up_to);
    }
    return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto error = find_utf8_error(bytes);
        if (!error) {
            out.append(bytes);
            break;
        }
        out.append(bytes.substr(0, error->valid_up_to));
        out.append("\xEF\xBF\xBD");
        if (!error->error_length) break;
        bytes.remove_prefix(error->valid_up_to + *error->error_length);
    }
    return out;
}

std::string trim_white_space(std::string_view text) { return trim(text); }

}  // namespace qel::utils
