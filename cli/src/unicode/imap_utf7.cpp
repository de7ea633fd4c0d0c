/*
 * Converts folder names between UTF-8 and IMAP's modified UTF-7. Encoding splits the text into
 * code points, copies printable ASCII and gathers everything else into runs, which are written as
 * Base64 over UTF-16BE. Decoding walks the name from one "&" to the next and turns the runs back
 * into UTF-8. The test for an already encoded name joins both directions, so a change to one of
 * them also changes which typed names are sent as they stand.
 */
#include "unicode/imap_utf7.hpp"

#include <optional>
#include <vector>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "unicode/text.hpp"

namespace qel::imap {

namespace {

// Works on whole 16-bit units, so an odd last byte is dropped. A high surrogate followed by a low
// one becomes one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate
// without its partner has no UTF-8 form and becomes U+FFFD.
void append_utf16be(std::string& out, std::string_view bytes) {
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        char16_t u = static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) | static_cast<unsigned char>(bytes[2 * i + 1]));
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char16_t lo = static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i + 2]) << 8) |
                                                static_cast<unsigned char>(bytes[2 * i + 3]));
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                base::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            base::append_utf8(out, 0xFFFD);
        } else {
            base::append_utf8(out, u);
        }
    }
}

bool printable_ascii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// The code points of valid UTF-8 text.
std::vector<char32_t> code_points(std::string_view utf8) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(cp);
        i += length;
    }
    return out;
}

// One "&...-" run: the UTF-16BE bytes of the characters in modified Base64, without padding.
void append_base64_run(std::string& out, const std::vector<char32_t>& run) {
    // For "ü" the bytes are 00 FC, their Base64 is "APw=", and the result is "&APw-".
    std::string bytes;
    auto unit = [&](char32_t u) {
        bytes.push_back(static_cast<char>(u >> 8));
        bytes.push_back(static_cast<char>(u & 0xFF));
    };
    for (char32_t cp : run) {
        if (cp >= 0x10000) {
            // Characters above U+FFFF are split into a surrogate pair, the reverse of
            // append_utf16be: U+1F600 gives D83D and DE00.
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    std::string encoded = base::base64_encode(bytes);
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    // Modified Base64 uses a comma here because "/" is a common hierarchy separator in folder
    // names.
    for (char& c : encoded)
        if (c == '/') c = ',';
    out += '&';
    out += encoded;
    out += '-';
}

}  // namespace

std::string encode_imap_utf7(std::string_view utf8) {
    if (base::find_utf8_error(utf8)) return std::string(utf8);
    std::string out;
    std::vector<char32_t> run;
    for (char32_t cp : code_points(utf8)) {
        if (cp < 0x80 && printable_ascii(static_cast<unsigned char>(cp))) {
            // Neighbouring characters outside printable ASCII share one run, so the pending run
            // must be written before the next plain character to keep the order. Control
            // characters go into runs too.
            if (!run.empty()) {
                append_base64_run(out, run);
                run.clear();
            }
            out += static_cast<char>(cp);
            if (cp == '&') out += '-';
        } else {
            run.push_back(cp);
        }
    }
    if (!run.empty()) append_base64_run(out, run);
    return out;
}

bool is_imap_utf7(std::string_view name) {
    for (char c : name)
        if (!printable_ascii(static_cast<unsigned char>(c))) return false;
    // Valid exactly when the name is what encoding its decoded form gives: that rejects runs
    // that do not decode, unterminated runs, a bare "&" and runs that spell plain ASCII.
    const std::string decoded = decode_imap_utf7(name);
    // "&AGE-" decodes to "a", which encodes as plain "a", so the comparison fails and the name is
    // not accepted.
    return !base::find_utf8_error(decoded) && encode_imap_utf7(decoded) == name;
}

// A typed name that already reads as modified UTF-7 is taken as such: "R&-D" goes out unchanged
// and means the folder R&D, while "R&D" fails the test and is encoded.
std::string imap_folder_wire_name(std::string_view typed) {
    // CR, LF and NUL stay as typed, so that the IMAP client refuses the name as it refuses any
    // such argument, rather than hiding them in a Base64 run.
    if (is_imap_utf7(typed) || typed.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::string(typed);
    return encode_imap_utf7(typed);
}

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
        // A lone "&" at the very end opens no run and is kept as a character; the check also keeps
        // the next one from reading past the end.
        if (i + 1 == name.size()) {
            out.push_back('&');
            break;
        }
        if (name[i + 1] == '-') {
            out.push_back('&');
            i += 2;
            continue;
        }
        // "-" is not in the Base64 alphabet used here, so the first one after "&" ends the run.
        size_t dash = name.find('-', i + 1);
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
        // The segment has its standard alphabet and padding back by now: "APw" became "APw=",
        // which decodes to 00 FC, "ü".
        if (auto bytes = base::base64_decode(segment)) {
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

}  // namespace qel::imap
