#include "qel_cli/text.hpp"

#include <unicode/uchar.h>

namespace nuvra::qel_cli {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `i` (0 when invalid), and in `consumed` how many
// bytes form the maximal valid prefix of a broken sequence (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& consumed) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    consumed = 1;
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        consumed = k + 1;
    }
    return need + 1;
}

// Decodes the code point at `i` of valid UTF-8 and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (i + len > s.size()) len = s.size() - i;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t len = utf8_sequence(bytes, i, consumed);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append(replacement);
            i += consumed;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t len = utf8_sequence(bytes, i, consumed);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        std::size_t probe = start;
        if (!is_white_space(next_code_point(text, probe))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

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
        const char32_t c = next_code_point(s, next);
        if (!u_isdigit(static_cast<UChar32>(c))) break;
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
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
    const std::string valid = decode_utf8_lossy(text);
    const std::string_view s = valid;
    std::size_t i = 0;
    while (i < s.size()) {
        bool ascii0 = true;
        const std::size_t len0 = digit_run(s, i, ascii0);
        if (len0 == 0) {
            std::size_t next = i;
            next_code_point(s, next);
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
