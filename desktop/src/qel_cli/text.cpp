/*
 * Cleans and reads text by code point or by byte, returning new strings, numbers or views into the
 * caller's text. Trimming walks inward from both ends, while escape removal and quoting work on
 * bytes, since the characters they look for are ASCII and never occur inside a multi-byte UTF-8
 * character. Version reading first makes a valid UTF-8 copy, then looks for three runs of digits
 * joined by dots and converts them once all three are found. No state is kept between calls.
 */
#include "qel_cli/text.hpp"

#include <unicode/uchar.h>

namespace nuvra::qel_cli {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The result is a view into `text`, so it lives no longer than the caller's buffer; `trimmed`
// makes a copy instead. Text that is all white space gives an empty view, as `begin` reaches the
// end and the second loop never runs.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(qel::base::next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes to the lead byte, so that the character is decoded
        // whole: a trailing U+00A0 (C2 A0) is read from C2 and both bytes go.
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        std::size_t probe = start;
        if (!is_white_space(qel::base::next_code_point(text, probe))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

std::string strip_ansi(std::string_view text) {
    constexpr char esc = '\x1B';
    if (text.find(esc) == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != esc || i + 1 >= text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i + 1]);
        if (c >= 0x40 && c <= 0x5F && c != '[') {
            i += 2;
            continue;
        }
        if (c == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x30 &&
                   static_cast<unsigned char>(text[j]) <= 0x3F)
                ++j;
            while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
                   static_cast<unsigned char>(text[j]) <= 0x2F)
                ++j;
            // An unfinished sequence, such as ESC [ 3 1 at the end of the text, falls through and
            // its ESC is kept as ordinary text; a complete ESC [ 3 1 m is skipped whole.
            if (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x40 &&
                static_cast<unsigned char>(text[j]) <= 0x7E) {
                i = j + 1;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

std::string quote_display_arg(std::string_view arg) {
    if (arg.empty()) return {};
    if (arg.find_first_of(" \t[]\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    for (char c : arg) {
        // A tab or bracket brings on the outer quotes but is itself copied unchanged.
        if (c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

namespace {

// Length in bytes of the run of decimal digits (any script) that starts at `i`; `ascii` tells
// whether all of them are ASCII.
std::size_t digit_run(std::string_view s, std::size_t i, bool& ascii) {
    ascii = true;
    std::size_t j = i;
    while (j < s.size()) {
        std::size_t next = j;
        const char32_t c = qel::base::next_code_point(s, next);
        if (!u_isdigit(static_cast<UChar32>(c))) break;
        // A digit of another script does not end the run; it marks the group, which `to_u32` then
        // rejects.
        if (c > 0x7F) ascii = false;
        j = next;
    }
    return j - i;
}

std::optional<std::uint32_t> to_u32(std::string_view digits, bool ascii) {
    if (!ascii || digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so `v` fits 32 bits before the next multiplication and cannot
        // overflow 64 bits however long the run is.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
    // The groups below are views into this copy, so it has to outlive them.
    const std::string valid = utf8_lossy(text);
    const std::string_view s = valid;
    std::size_t i = 0;
    while (i < s.size()) {
        bool ascii0 = true;
        const std::size_t len0 = digit_run(s, i, ascii0);
        if (len0 == 0) {
            std::size_t next = i;
            qel::base::next_code_point(s, next);
            i = next;
            continue;
        }
        // A match can only start where a run of digits starts; starting later inside the same
        // run meets the same text after it.
        std::size_t p = i + len0;
        std::string_view groups[3];
        bool ascii[3] = {ascii0, true, true};
        groups[0] = s.substr(i, len0);
        bool matched = true;
        for (int g = 1; g < 3 && matched; ++g) {
            if (p >= s.size() || s[p] != '.') {
                matched = false;
                break;
            }
            const std::size_t len = digit_run(s, p + 1, ascii[g]);
            if (len == 0) {
                matched = false;
                break;
            }
            groups[g] = s.substr(p + 1, len);
            p += 1 + len;
        }
        if (matched) {
            VersionTriple out{};
            for (int g = 0; g < 3; ++g) {
                auto v = to_u32(groups[g], ascii[g]);
                // 4294967296.0.1 ends the search here even if 1.2.3 follows.
                if (!v) return std::nullopt;
                out[static_cast<std::size_t>(g)] = *v;
            }
            return out;
        }
        i += len0;
    }
    return std::nullopt;
}

}  // namespace nuvra::qel_cli
