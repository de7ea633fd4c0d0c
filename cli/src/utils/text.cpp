/*
 * Lower-cases, classifies and trims UTF-8 text, and writes single code points as UTF-8. ASCII is
 * settled by plain comparisons and the rest goes to the ICU helpers. Both trims share one scan
 * that goes by code points, so white space of several bytes is recognised as a whole.
 */
#include "utils/text.hpp"

#include "utils/icu.hpp"
#include "utils/terminal.hpp"
#include "utils/utf8_text.hpp"

namespace qel::utils {

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values above 10FFFF have no UTF-8 form.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string lossy_utf8(std::string_view bytes) { return utf8_lossy(bytes); }

std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        // One byte outside ASCII sends the whole text to ICU, since a letter of several bytes
        // cannot be lowered byte by byte.
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return to_lower_ascii(text);
    return icu::lower(text);
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// ASCII is answered here, so that ASCII text never loads ICU.
bool is_white_space(char32_t cp) {
    // The range from '\t' to '\r' is tab, line feed, vertical tab, form feed and carriage return.
    if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
    return icu::white_space(cp);
}
bool is_alphabetic(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return icu::alphabetic(cp);
}
bool is_number(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    return icu::number(cp);
}

namespace {

// Byte offsets of the first and one-past-last non-white-space code points.
std::pair<size_t, size_t> content_bounds(std::string_view text) {
    size_t pos = 0;
    // The text's size means "none found yet", as a real start is smaller. For "  a b " the scan
    // ends with first 2 and last 5, just after the b.
    size_t first = text.size();
    size_t last = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(text, pos);
        if (!is_white_space(cp)) {
            if (first == text.size()) first = start;
            last = pos;
        }
    }
    // With nothing but white space both bounds are the size, so both trims give an empty string;
    // substr would throw on a start beyond it.
    if (first == text.size()) return {text.size(), text.size()};
    return {first, last};
}

}  // namespace

std::string trim(std::string_view text) {
    auto [first, last] = content_bounds(text);
    if (first >= last) return {};
    return std::string(text.substr(first, last - first));
}

std::string trim_start(std::string_view text) {
    auto [first, last] = content_bounds(text);
    (void)last;
    return std::string(text.substr(first));
}

}  // namespace qel::utils
