#include "html/text_scan.hpp"

#include "unicode/text.hpp"

namespace qel::html {

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_space(std::string_view text) {
    // Most texts begin and end with a visible ASCII character: nothing to decode.
    auto visible_ascii = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
    if (text.empty() || (visible_ascii(text.front()) && visible_ascii(text.back()))) return text;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!is_unicode_space(next_code_point(text, next))) break;
        begin = next;
    }
    // From the end backwards, so that a long text costs no more than its white space. A code
    // point starts at the nearest byte before `end` that is no continuation byte, as it does
    // when the text is read forwards (an invalid byte is one character of its own).
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        size_t pos = start;
        char32_t cp = next_code_point(text, pos);
        if (pos != end || !is_unicode_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string lower_full(std::string_view text) { return unicode::to_lower(text); }

}  // namespace qel::html
