#include "utils/text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/ascii.hpp"

namespace qel::utils {

std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return base::ascii_lowered(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }
bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0; }

namespace {

// Byte offsets of the first and one-past-last non-white-space code points.
std::pair<size_t, size_t> content_bounds(std::string_view text) {
    size_t pos = 0;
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

std::string trim_end(std::string_view text) {
    auto [first, last] = content_bounds(text);
    if (first >= last) return {};
    return std::string(text.substr(0, last));
}

}  // namespace qel::utils
