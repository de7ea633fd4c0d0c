/*
 * Turns a modified UTF-7 folder name into UTF-8 in one pass. Plain bytes are copied, while a run
 * from '&' to '-' is decoded from base64 into big-endian UTF-16 units, which are then joined into
 * code points. A run that does not decode stays in the result as text.
 */
#include "utils/imap_utf7.hpp"

#include <optional>

#include "utils/base64.hpp"
#include "utils/text.hpp"

namespace qel::utils {

namespace {

void append_utf16be(std::string& out, std::string_view bytes) {
    // An odd byte at the end is left out.
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        char16_t u = static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) | static_cast<unsigned char>(bytes[2 * i + 1]));
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char16_t lo = static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i + 2]) << 8) |
                                                static_cast<unsigned char>(bytes[2 * i + 3]));
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate without its partner has no character of its own and shows as U+FFFD.
        if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
}

}  // namespace

std::string decode_imap_utf7(std::string_view name) {
    if (name.find('&') == std::string_view::npos) return std::string(name);
    std::string out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        char c = name[i];
        if (c != '&') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 == name.size()) {
            out.push_back('&');
            break;
        }
        // "&-" stands for a plain ampersand: "R&-D" becomes "R&D".
        if (name[i + 1] == '-') {
            out.push_back('&');
            i += 2;
            continue;
        }
        size_t dash = name.find('-', i + 1);
        // For "&AOk-" the segment is "AOk", padded below to "AOk=", which decodes to 00 E9, the
        // letter U+00E9.
        std::string segment(name.substr(i + 1, (dash == std::string_view::npos ? name.size() : dash) - i - 1));
        for (char& s : segment) {
            if (s == ',') s = '/';
        }
        if (dash == std::string_view::npos) {
            out.push_back('&');
            out += segment;
            break;
        }
        while (segment.size() % 4 != 0) segment.push_back('=');
        if (auto bytes = base64_decode(segment)) {
            append_utf16be(out, *bytes);
        } else {
            out.push_back('&');
            out += segment;
            out.push_back('-');
        }
        i = dash + 1;
    }
    return out;
}

}  // namespace qel::utils
