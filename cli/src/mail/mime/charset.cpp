/*
 * Converts message bytes to UTF-8 as their charset label asks. choose maps the label to a Kind,
 * and charset_to_utf8 runs the converter for it: a repair pass for UTF-8, a decoder for UTF-7, a
 * table for windows-1252, or iconv with a descriptor opened and closed within the call. If the
 * label is ASCII or unknown, or iconv refuses it, the bytes are kept when they are valid UTF-8 and
 * read as windows-1252 otherwise. Input that cannot be decoded leaves replacement characters, not
 * an error.
 */
#include "mail/mime/charset.hpp"

#include <errno.h>
#include <iconv.h>

#include <array>

#include "platform/env.hpp"

namespace qel::mail::mime {

namespace {

// Writes one to four bytes by the size of the code point: U+20AC falls in the three-byte range and
// gives E2 82 AC. Surrogates and values above U+10FFFF are not checked here, so callers must
// combine surrogate pairs first.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Indexed by the byte minus 0x80. Entries such as 0x0081 map a byte to the code point of the same
// value, so every byte has a result.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string windows1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    // The unsigned type matters: a negative char would turn into a huge code point.
    for (unsigned char c : bytes) {
        // Only 0x80 to 0x9F need the table. Any other byte is its own code point: 0xE9 becomes
        // U+00E9, written C3 A9.
        if (c >= 0x80 && c < 0xA0) append_utf8(out, kWindows1252High[c - 0x80]);
        else append_utf8(out, c);
    }
    return out;
}

// Invalid sequences replaced by U+FFFD, one byte at a time.
std::string lossy_utf8(std::string_view bytes) {
    if (platform::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the expected length. 0 marks a byte that cannot start a sequence,
        // such as a stray continuation byte.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The lead byte alone proves nothing, so the whole slice is checked. For E2 82 41 the
        // three-byte slice is invalid: E2 and then 82 are each replaced, and the "A" after them
        // survives.
        if (len && i + len <= bytes.size() && platform::is_valid_utf8(bytes.substr(i, len))) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Quotes and blanks are dropped wherever they stand and only ASCII letters are lowered, whatever
// the locale. choose compares with lower-case names, so it depends on this.
std::string normalise_label(std::string_view label) {
    std::string out;
    for (char c : label) {
        if (c == '"' || c == '\'' || c == ' ' || c == '\t') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return out;
}

// RFC 2152 UTF-7. A "+" starts a run of modified Base64 (UTF-16 code units) that ends at the
// first character outside the Base64 alphabet, a line break included; a "-" right after the
// run is absorbed, and "+-" is a plus sign. A run that leaves a partial code unit, or whose
// unused bits are not zero, and an unpaired surrogate each become U+FFFD; bytes outside ASCII
// (never valid in UTF-7) too.
int utf7_base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Ends the run. "-" and "=" come here too, since neither is in the alphabet.
    return -1;
}

std::string utf7_to_utf8(std::string_view bytes) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        char c = bytes[i++];
        if (c != '+') {
            if (static_cast<unsigned char>(c) < 0x80) out += c;
            else out += kReplacement;
            continue;
        }
        if (i < bytes.size() && bytes[i] == '-') {
            out += '+';
            ++i;
            continue;
        }
        // Holds the bits not yet written. At most 14 are left over when the next 6 arrive, so 32
        // bits are ample.
        uint32_t bits = 0;
        int bit_count = 0;
        char16_t high = 0;  // a high surrogate waiting for its partner
        // The character that ends the run is not consumed; unless it is "-", the outer loop reads
        // it as ordinary text.
        for (int value; i < bytes.size() && (value = utf7_base64_value(bytes[i])) >= 0; ++i) {
            bits = (bits << 6) | static_cast<uint32_t>(value);
            bit_count += 6;
            if (bit_count < 16) continue;
            bit_count -= 16;
            // Example: "+AGE-" brings the values 0, 6 and 4, 18 bits that make 388. Dropping the
            // low 2 bits gives 97, the letter "a", and the 2 bits left are zero.
            auto unit = static_cast<char16_t>((bits >> bit_count) & 0xFFFF);
            // Clears the bits just used, so that the test after the run sees only the real
            // leftovers.
            bits &= (1u << bit_count) - 1;
            if (high && unit >= 0xDC00 && unit <= 0xDFFF) {
                // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
                high = 0;
                continue;
            }
            // The waiting high surrogate got no partner; it is replaced before the current unit is
            // written, which keeps the order.
            if (high) out += kReplacement;
            high = 0;
            if (unit >= 0xD800 && unit <= 0xDBFF) high = unit;
            else if (unit >= 0xDC00 && unit <= 0xDFFF) out += kReplacement;
            else append_utf8(out, unit);
        }
        if (high) out += kReplacement;
        // Up to four zero bits are normal padding. Six or more mean that a whole Base64 character
        // was left without a code unit.
        if (bit_count >= 6 || bits != 0) out += kReplacement;
        if (i < bytes.size() && bytes[i] == '-') ++i;
    }
    return out;
}

// kAscii is separate from kUtf8 because the two treat bad bytes differently: under an ASCII label
// they lead to windows-1252, under a UTF-8 label to U+FFFD.
enum class Kind { kUtf8, kUtf7, kAscii, kWindows1252, kIconv, kUnknown };

// iconv_name is filled only for kIconv.
struct Choice {
    Kind kind;
    std::string iconv_name;
};

// The fixed lists come before iconv, so a label found in them is never passed on under its own
// name: "gb2312" is opened as GBK.
Choice choose(std::string_view label) {
    std::string l = normalise_label(label);
    if (l.empty()) return {Kind::kUnknown, {}};
    static constexpr std::string_view kUtf8[] = {"utf-8", "utf8", "unicode-1-1-utf-8", "x-unicode20utf8"};
    for (auto name : kUtf8) {
        if (l == name) return {Kind::kUtf8, {}};
    }
    static constexpr std::string_view kUtf7[] = {"utf-7", "utf7", "unicode-1-1-utf-7", "csunicode11utf7", "x-unicode-2-0-utf-7"};
    for (auto name : kUtf7) {
        if (l == name) return {Kind::kUtf7, {}};
    }
    static constexpr std::string_view kAscii[] = {"us-ascii", "ascii", "ansi_x3.4-1968", "us",    "iso-ir-6",
                                                  "iso646-us", "csascii", "ibm367",     "cp367"};
    for (auto name : kAscii) {
        if (l == name) return {Kind::kAscii, {}};
    }
    static constexpr std::string_view k1252[] = {
        "iso-8859-1", "iso8859-1", "iso_8859-1", "iso88591", "iso_8859-1:1987", "latin1", "l1", "cp1252",
        "windows-1252", "x-cp1252", "cp819", "ibm819", "iso-ir-100", "csisolatin1", "default", "x-user-defined"};
    for (auto name : k1252) {
        if (l == name) return {Kind::kWindows1252, {}};
    }
    struct Alias {
        std::string_view label;
        std::string_view iconv;
    };
    static constexpr Alias kAliases[] = {
        {"iso-8859-9", "WINDOWS-1254"}, {"iso8859-9", "WINDOWS-1254"}, {"latin5", "WINDOWS-1254"},
        {"iso-8859-11", "WINDOWS-874"}, {"tis-620", "WINDOWS-874"},    {"windows-874", "WINDOWS-874"},
        {"gb2312", "GBK"},              {"gbk", "GBK"},                {"x-gbk", "GBK"},
        {"csgb2312", "GBK"},            {"chinese", "GBK"},            {"cp936", "GBK"},
        {"ks_c_5601-1987", "CP949"},    {"euc-kr", "CP949"},           {"ks_c_5601-1989", "CP949"},
        {"ksc5601", "CP949"},           {"windows-949", "CP949"},      {"shift_jis", "WINDOWS-31J"},
        {"shift-jis", "WINDOWS-31J"},   {"sjis", "WINDOWS-31J"},       {"x-sjis", "WINDOWS-31J"},
        {"ms_kanji", "WINDOWS-31J"},    {"windows-31j", "WINDOWS-31J"}, {"csshiftjis", "WINDOWS-31J"},
        {"big5", "BIG5-HKSCS"},         {"big5-hkscs", "BIG5-HKSCS"},  {"x-x-big5", "BIG5-HKSCS"},
        {"cn-big5", "BIG5-HKSCS"},
    };
    for (const auto& alias : kAliases) {
        if (l == alias.label) return {Kind::kIconv, std::string(alias.iconv)};
    }
    // Labels glibc knows itself (koi8-r, iso-8859-2, windows-1251, utf-16le, iso-2022-jp ...).
    // Only letters, digits and a few separators may reach iconv_open: it also reads "//" suffixes.
    for (char c : l) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
        if (!ok) return {Kind::kUnknown, {}};
    }
    // A name that iconv does not know also gets here; iconv_open then fails and charset_to_utf8
    // falls back.
    return {Kind::kIconv, l};
}

// Expects a descriptor in its initial state and leaves closing it to the caller.
std::string iconv_to_utf8(iconv_t cd, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2 + 16);
    char buffer[4096];
    // iconv takes a pointer to non-const input but does not write through it.
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (true) {
        char* dst = buffer;
        size_t dst_left = sizeof(buffer);
        // With no input left, the call with null pointers only writes what is needed to return to
        // the initial shift state. This also covers empty input.
        size_t rc = in_left ? ::iconv(cd, &in, &in_left, &dst, &dst_left) : ::iconv(cd, nullptr, nullptr, &dst, &dst_left);
        // Saved before append, which may allocate and change errno.
        int err = errno;
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc != static_cast<size_t>(-1)) {
            if (in_left == 0) {
                // Flush the shift state of stateful encodings once.
                char* d2 = buffer;
                size_t l2 = sizeof(buffer);
                ::iconv(cd, nullptr, nullptr, &d2, &l2);
                out.append(buffer, static_cast<size_t>(d2 - buffer));
                break;
            }
            continue;
        }
        // Only the buffer was full. Its content is already in `out` and iconv has moved `in`
        // forward, so the next round goes on from there.
        if (err == E2BIG) continue;
        if (in_left == 0) break;
        // EILSEQ or EINVAL (a cut-off sequence): replace one byte and go on.
        out += "\xEF\xBF\xBD";
        // iconv leaves `in` at the start of the bad sequence; without this step the loop would
        // never end.
        ++in;
        --in_left;
        if (in_left == 0) break;
    }
    return out;
}

}  // namespace

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) append_utf8(out, c);
    return out;
}

std::string header_bytes_to_utf8(std::string_view bytes) {
    if (platform::is_valid_utf8(bytes)) return std::string(bytes);
    // Unlike the fallback of charset_to_utf8 this does not use windows-1252: byte 0x80 becomes
    // U+0080, not the euro sign.
    return latin1_to_utf8(bytes);
}

std::string charset_to_utf8(std::string_view bytes, std::string_view label) {
    Choice choice = choose(label);
    switch (choice.kind) {
        case Kind::kUtf8:
            return lossy_utf8(bytes);
        case Kind::kUtf7:
            return utf7_to_utf8(bytes);
        case Kind::kWindows1252:
            return windows1252_to_utf8(bytes);
        case Kind::kIconv: {
            iconv_t cd = ::iconv_open("UTF-8", choice.iconv_name.c_str());
            // iconv_open reports failure as -1 cast to the handle type, not as null. The break
            // leads to the fallback below the switch.
            if (cd == reinterpret_cast<iconv_t>(-1)) break;
            std::string out = iconv_to_utf8(cd, bytes);
            ::iconv_close(cd);
            return out;
        }
        case Kind::kAscii:  // 8-bit text under an ASCII label is most often UTF-8
        case Kind::kUnknown:
            break;
    }
    // Shared by ASCII and unknown labels and by names that iconv_open refused.
    if (platform::is_valid_utf8(bytes)) return std::string(bytes);
    return windows1252_to_utf8(bytes);
}

}  // namespace qel::mail::mime
