#include "html/text_scan.hpp"

#include "utils/text.hpp"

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
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!is_unicode_space(next_code_point(text, next))) break;
        begin = next;
    }
    size_t end = begin;
    size_t pos = begin;
    while (pos < text.size()) {
        bool space = is_unicode_space(next_code_point(text, pos));
        if (!space) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::string lower_full(std::string_view text) { return utils::to_lower(text); }

}  // namespace qel::html
