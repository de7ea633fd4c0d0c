/*
 * Turns character references into UTF-8 and writes attribute values back with references in them.
 * decode_html_entities copies the plain text and hands the position of each "&" to
 * decode_reference_at, which sends "&#" to the numeric path and looks other names up in a sorted
 * table. Both decoders report failure by returning the position they were given with the output
 * untouched, and the caller then copies the "&" itself. Only constant tables are shared between
 * calls.
 */
#include "html/char_refs.hpp"

#include <algorithm>
#include <cstdint>

#include "base/utf8.hpp"

namespace qel::html {

namespace {

struct NamedReference {
    std::string_view name;  // without the ";"
    char32_t first;
    char32_t second;        // 0: a single code point
    bool legacy;            // also recognised without the ";"
};

#include "html/entities.inc"

// The longest name of the table has 31 characters before its ";", a legacy name at most 6.
constexpr size_t kLongestName = 31;
constexpr size_t kLongestLegacyName = 6;

// A binary search, so the table must stay sorted by the bytes of its names. The lookup is
// case-sensitive; the result points into the table, or is null.
const NamedReference* find_name(std::string_view name) {
    auto it = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), name,
                               [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
    return it != std::end(kNamedReferences) && it->name == name ? &*it : nullptr;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that is_hex accepts. Setting bit 0x20 lower-cases a letter, so "F"
// becomes "f" and gives 5 + 10 = 15.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// What the standard puts in place of a numeric reference to 0x80..0x9F: the character that byte
// stands for in Windows-1252 (0 where that byte is unassigned and the number stays as it is).
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char32_t repaired(uint32_t value) {
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    // 0x80 becomes U+20AC, while 0x81 has a 0 in the table and stays U+0081.
    if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) return kWindows1252[value - 0x80];
    return value;
}

size_t decode_numeric(std::string_view text, size_t pos, std::string& out) {
    size_t i = pos + 2;  // after "&#"
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    uint32_t value = 0;
    while (i < text.size() && (hex ? is_hex(text[i]) : is_digit(text[i]))) {
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(hex ? hex_value(text[i]) : text[i] - '0');
        // Clamping after each digit also prevents overflow: 0x110000 * 16 + 15 still fits in 32
        // bits and is clamped again.
        if (value > 0x10FFFF) value = 0x110000;  // stays too large however many digits follow
        ++i;
    }
    // No digits, as in "&#;" or "&#x;": nothing has been appended yet, so the caller can keep the
    // text as written.
    if (i == digits) return pos;
    if (i < text.size() && text[i] == ';') ++i;
    base::append_utf8(out, repaired(value));
    return i;
}

void append_reference(std::string& out, const NamedReference& entry) {
    base::append_utf8(out, entry.first);
    if (entry.second != 0) base::append_utf8(out, entry.second);
}

}  // namespace

size_t decode_reference_at(std::string_view text, size_t pos, RefContext context, std::string& out) {
    if (pos + 1 >= text.size() || text[pos] != '&') return pos;
    if (text[pos + 1] == '#') return decode_numeric(text, pos, out);
    // The run may reach 32 characters, one more than the longest name, so that an overlong run
    // fails the size check below instead of passing as its first 31 characters.
    size_t end = pos + 1;
    while (end < text.size() && end - pos - 1 <= kLongestName && is_ascii_alnum(text[end])) ++end;
    const std::string_view run = text.substr(pos + 1, end - pos - 1);
    if (run.empty()) return pos;
    if (end < text.size() && text[end] == ';' && run.size() <= kLongestName) {
        if (const NamedReference* entry = find_name(run)) {
            append_reference(out, *entry);
            return end + 1;
        }
    }
    // The longest legacy name the run begins with, taken without a ";".
    for (size_t length = std::min(run.size(), kLongestLegacyName); length >= 2; --length) {
        // For "&notit;" the prefixes "notit" and "noti" fail, then "not" is taken and "it;" stays
        // as text.
        const NamedReference* entry = find_name(run.substr(0, length));
        if (!entry || !entry->legacy) continue;
        const size_t after = pos + 1 + length;
        if (context == RefContext::Attribute && after < text.size() &&
            (text[after] == '=' || is_ascii_alnum(text[after]))) {
            // Shorter names need no try: the character after them would be a letter or digit of
            // this same run, which is refused too.
            return pos;
        }
        append_reference(out, *entry);
        return after;
    }
    return pos;
}

std::string decode_html_entities(std::string_view text, RefContext context) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) break;
        out.append(text, pos, amp - pos);
        const size_t next = decode_reference_at(text, amp, context, out);
        // Stepping over just the "&" keeps the loop moving. Decoded output is not scanned again,
        // so "&amp;lt;" gives "&lt;" and not "<".
        if (next == amp) {
            out += '&';
            pos = amp + 1;
        } else {
            pos = next;
        }
    }
    out.append(text.substr(pos));
    return out;
}

size_t named_reference_count() {
    size_t count = 0;
    for (const auto& entry : kNamedReferences) count += entry.legacy ? 2 : 1;
    return count;
}

void append_quoted_attribute_value(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\0': out += "\xEF\xBF\xBD"; break;
            default: out += c;
        }
    }
}

}  // namespace qel::html
