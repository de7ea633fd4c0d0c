/*
 * Splits the top of a raw message into headers and the offset of its body, and decodes header
 * values on request. parse_header_block leaves names and values as raw bytes; header_value later
 * removes the line breaks, converts to UTF-8 and decodes encoded words, in that order.
 * parse_structured_value reads a value made of a token and parameters, and puts together
 * parameters that were split into sections or percent-encoded. Both decoding paths gather bytes
 * first and convert them afterwards, so a character cut in two by the sender is restored.
 */
#include "mail/mime/header_block.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "mail/mime/charset.hpp"
#include "mail/mime/transfer_encoding.hpp"

namespace qel::mail::mime {

namespace {

// Works on ASCII alone and ignores the locale, so bytes of UTF-8 text pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (is_blank(text.front()) || text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

// One header starting at `pos`; returns the offset just after it, or nothing when the line is
// no header (it has no colon) and so begins the body.
std::optional<size_t> parse_one_header(std::string_view raw, size_t pos, Header& header) {
    size_t start = pos;
    while (pos < raw.size() && raw[pos] != ':' && raw[pos] != '\n') ++pos;
    // `pos` is a copy, so the caller's position still stands at the start of this line, which then
    // becomes the first line of the body.
    if (pos >= raw.size() || raw[pos] == '\n') return std::nullopt;
    header.name = raw.substr(start, pos - start);
    ++pos;
    while (pos < raw.size() && is_blank(raw[pos])) ++pos;
    size_t value_start = pos;
    // Marks the end after the last byte that is neither CR nor LF. Line breaks inside a folded
    // value are kept and the final one is not: "A: b\r\n c\r\n" has the raw value "b\r\n c".
    size_t value_end = pos;
    while (pos < raw.size()) {
        char c = raw[pos];
        if (c == '\n') {
            // A line that begins with a blank continues the value, so the LF before it does not
            // end the header.
            if (pos + 1 < raw.size() && is_blank(raw[pos + 1])) {
                ++pos;
                continue;
            }
            ++pos;
            break;
        }
        if (c != '\r') value_end = pos + 1;
        ++pos;
    }
    header.raw_value = raw.substr(value_start, value_end - value_start);
    return pos;
}

// The bytes are still in the word's own charset. Converting them is left to decode_encoded_words,
// which may first have to join several words.
struct EncodedWord {
    size_t length = 0;  // bytes of the whole =?...?= form
    std::string charset;
    std::string bytes;
};

// `last_end` is where the text's last "?=" starts: a word cannot end after it, so a header full
// of unterminated "=?" starts is not searched to its end once per start.
std::optional<EncodedWord> read_encoded_word(std::string_view text, size_t pos, size_t last_end) {
    // compare throws if `pos` lies beyond the end of the text; both callers check that it is
    // inside.
    if (text.compare(pos, 2, "=?") != 0) return std::nullopt;
    if (last_end == std::string_view::npos || last_end < pos + 2) return std::nullopt;
    size_t charset_end = text.find('?', pos + 2);
    if (charset_end == std::string_view::npos || charset_end == pos + 2) return std::nullopt;
    // Exactly one character may stand between the second and the third "?", and the test above has
    // made sure of the range before it is read.
    if (charset_end + 2 >= text.size() || text[charset_end + 2] != '?') return std::nullopt;
    char encoding = ascii_lower(text[charset_end + 1]);
    if (encoding != 'b' && encoding != 'q') return std::nullopt;
    std::string_view charset = text.substr(pos + 2, charset_end - pos - 2);
    // A blank or "=" in the charset means that the "=?" was ordinary text and not the start of a
    // word.
    for (char c : charset) {
        if (c == ' ' || c == '\t' || c == '=') return std::nullopt;
    }
    size_t payload_start = charset_end + 3;
    // The search starts after the "?" that follows the encoding letter. In "=?utf-8?Q?=41?=" that
    // "?" and the "=" of the payload would otherwise be taken for the end.
    size_t end = text.find("?=", payload_start);
    if (end == std::string_view::npos) return std::nullopt;
    // "utf-8*en" becomes "utf-8"; without a "*" find returns npos and the whole label stays.
    charset = charset.substr(0, charset.find('*'));  // RFC 2231 language suffix
    std::string_view payload = text.substr(payload_start, end - payload_start);
    EncodedWord word;
    word.length = end + 2 - pos;
    // Lower case lets decode_encoded_words treat "UTF-8" and "utf-8" as one charset and join the
    // words.
    word.charset = lower_ascii(charset);
    word.bytes = encoding == 'b' ? base64_decode(payload) : quoted_printable_decode(payload, true);
    return word;
}

// An encoded word may decode to a line break or another control character (C0, DEL, C1),
// which a header could never hold as written: each becomes a space, so that a subject or a
// sender shown on one line or stored as one record stays one.
std::string control_characters_as_spaces(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            // Expects UTF-8: U+0080 to U+009F are the pair C2 and 80 to 9F. The pair gives one
            // space, so its second byte is skipped as well.
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Stops at an empty line, at a line without a colon or at the end of the data. "A: b\r\n\r\nhi"
// gives one header and body_offset 8, the position of "h".
Result<HeaderBlock> parse_header_block(std::string_view raw) {
    HeaderBlock block;
    size_t pos = 0;
    while (true) {
        if (pos >= raw.size()) break;
        if (raw[pos] == '\n') {
            ++pos;
            break;
        }
        if (raw[pos] == '\r') {
            if (pos + 1 < raw.size() && raw[pos + 1] == '\n') {
                pos += 2;
                break;
            }
            return make_error(std::string(kLoneCrAfterHeaders));
        }
        // parse_one_header has already consumed any continuation lines, so a space here has no
        // header to continue.
        if (raw[pos] == ' ') return make_error(std::string(kHeaderStartsWithSpace));
        // Tested only at offset 0 and with the space, so a "From:" header does not match.
        if (pos == 0 && raw.substr(0, 5) == "From ") {
            // An mbox separator line before the headers.
            size_t lf = raw.find('\n');
            // Without a line feed the separator is all there is, and the loop ends with no
            // headers.
            pos = lf == std::string_view::npos ? raw.size() : lf + 1;
            continue;
        }
        Header header;
        auto next = parse_one_header(raw, pos, header);
        if (!next) break;  // a line without a colon: the headers ended without a blank line
        pos = *next;
        block.headers.push_back(header);
    }
    block.body_offset = pos;
    return block;
}

std::string header_name(const Header& header) { return latin1_to_utf8(header.name); }

// Only the header's side is lowered: `lower_name` must already be in lower case or it will not
// match.
bool header_name_is(const Header& header, std::string_view lower_name) {
    if (header.name.size() != lower_name.size()) return false;
    for (size_t i = 0; i < lower_name.size(); ++i) {
        if (ascii_lower(header.name[i]) != lower_name[i]) return false;
    }
    return true;
}

// Only CR and LF go; the blank that starts a continuation line stays and separates the words:
// "a\r\n b" becomes "a b".
std::string unfolded_value(std::string_view raw_value) {
    std::string joined;
    joined.reserve(raw_value.size());
    for (char c : raw_value) {
        if (c != '\r' && c != '\n') joined += c;
    }
    return header_bytes_to_utf8(joined);
}

std::string decode_encoded_words(std::string_view text) {
    if (text.find("=?") == std::string_view::npos) return std::string(text);
    std::string out;
    // Neighbouring words with the same charset are collected here and converted together.
    // "=?utf-8?Q?=C3?= =?utf-8?Q?=A9?=" gives the bytes C3 A9, one "é"; converted one by one they
    // would be two replacement characters.
    std::string pending_bytes;
    std::string pending_charset;
    bool have_pending = false;
    auto flush = [&] {
        // Makes flush harmless when nothing is waiting, as it runs before each plain character.
        if (!have_pending) return;
        out += control_characters_as_spaces(charset_to_utf8(pending_bytes, pending_charset));
        pending_bytes.clear();
        have_pending = false;
    };
    const size_t last_end = text.rfind("?=");
    size_t pos = 0;
    while (pos < text.size()) {
        if (auto word = read_encoded_word(text, pos, last_end)) {
            // The collected bytes must be converted under their old label before the next line
            // overwrites it.
            if (have_pending && word->charset != pending_charset) flush();
            pending_charset = word->charset;
            pending_bytes += word->bytes;
            have_pending = true;
            pos += word->length;
            // White space up to the next encoded word is dropped.
            size_t next = pos;
            while (next < text.size() && is_blank(text[next])) ++next;
            // White space is skipped only if a complete encoded word follows it; before plain text
            // it belongs to the value and is kept.
            if (next > pos && next < text.size() && read_encoded_word(text, next, last_end)) pos = next;
            continue;
        }
        // Decoded text has to be written before the plain character that follows it.
        flush();
        out += text[pos++];
    }
    flush();
    return out;
}

// Unfolding comes first: decode_encoded_words skips only spaces and tabs between two words, so a
// line break left there would keep them apart.
std::string header_value(const Header& header) { return decode_encoded_words(unfolded_value(header.raw_value)); }

namespace {

// One piece of a parameter: "filename*1*=x" has index 1 and is extended. The value stays undecoded
// until all sections are known.
struct Section {
    int index = -1;  // -1: a plain or single extended parameter
    bool extended = false;
    std::string value;
};

std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto hex = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // An incomplete or invalid escape such as "%4" or "%zz" is copied as it stands. "%41"
        // gives 4 * 16 + 1 = 65, the letter "A".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An extended value "charset'language'percent-encoded" (only the first section carries them).
std::string decode_extended(const std::vector<Section>& sections) {
    std::string charset;
    // Collects the bytes of all sections before conversion, since a character may begin in one
    // section and end in the next.
    std::string bytes;
    bool first = true;
    for (const auto& section : sections) {
        std::string_view value = section.value;
        // In later sections an apostrophe is plain data.
        if (first && section.extended) {
            size_t q1 = value.find('\'');
            size_t q2 = q1 == std::string_view::npos ? q1 : value.find('\'', q1 + 1);
            // With fewer than two apostrophes the whole value is data, and the empty charset
            // leaves the choice to charset_to_utf8.
            if (q2 != std::string_view::npos) {
                charset = std::string(value.substr(0, q1));
                value = value.substr(q2 + 1);
            }
        }
        first = false;
        // Sections may be mixed: "%20" is decoded in an extended section and stays literal in a
        // plain one.
        bytes += section.extended ? percent_decode(value) : std::string(value);
    }
    return charset_to_utf8(bytes, charset);
}

}  // namespace

StructuredValue parse_structured_value(std::string_view text) {
    StructuredValue result;
    size_t semicolon = text.find(';');
    result.token = lower_ascii(trim_blanks(text.substr(0, semicolon)));
    if (semicolon == std::string_view::npos) return result;

    // Plain and extended forms are gathered apart, so which one wins does not depend on their
    // order in the text.
    std::map<std::string, std::string> plain;
    std::map<std::string, std::vector<Section>> extended;
    std::set<std::pair<std::string, int>> seen_sections;
    size_t pos = semicolon + 1;
    while (pos < text.size()) {
        while (pos < text.size() && (is_blank(text[pos]) || text[pos] == ';')) ++pos;
        if (pos >= text.size()) break;
        size_t name_start = pos;
        while (pos < text.size() && text[pos] != '=' && text[pos] != ';') ++pos;
        std::string name = lower_ascii(trim_blanks(text.substr(name_start, pos - name_start)));
        if (pos >= text.size() || text[pos] == ';') continue;  // a parameter without a value
        ++pos;
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        std::string value;
        // Inside quotes a ";" is part of the value. Whatever stands between the closing quote and
        // the next ";" is ignored.
        if (pos < text.size() && text[pos] == '"') {
            ++pos;
            while (pos < text.size() && text[pos] != '"') {
                if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
                value += text[pos++];
            }
            if (pos < text.size()) ++pos;
            while (pos < text.size() && text[pos] != ';') ++pos;
        } else {
            size_t value_start = pos;
            while (pos < text.size() && text[pos] != ';') ++pos;
            value = std::string(trim_blanks(text.substr(value_start, pos - value_start)));
        }
        // Tested only after the value has been read, so `pos` is already past the nameless
        // parameter and the loop moves on.
        if (name.empty()) continue;
        size_t star = name.find('*');
        if (star == std::string::npos) {
            // emplace keeps the first of several plain parameters with the same name.
            plain.emplace(name, decode_encoded_words(value));
            continue;
        }
        Section section;
        std::string base = name.substr(0, star);
        std::string_view rest = std::string_view(name).substr(star + 1);
        // "name*0*" leaves "0" and is extended, "name*0" leaves "0" and is plain, and "name*"
        // leaves nothing and is a single extended value with index -1.
        if (!rest.empty() && rest.back() == '*') {
            section.extended = true;
            rest.remove_suffix(1);
        } else if (rest.empty()) {
            section.extended = true;  // name*=charset'lang'value
        }
        if (!rest.empty()) {
            int index = 0;
            for (char c : rest) {
                // The limit is tested before the multiplication, so the index reaches at most
                // 10000 * 10 + 9 and cannot overflow.
                if (c < '0' || c > '9' || index > 10000) {
                    index = -2;
                    break;
                }
                index = index * 10 + (c - '0');
            }
            // A section number that is no number, or too large, drops just this parameter.
            if (index < 0) continue;
            section.index = index;
        }
        section.value = std::move(value);
        // The first of duplicate sections wins.
        if (seen_sections.emplace(base, section.index).second) extended[base].push_back(std::move(section));
    }
    for (auto& [name, sections] : extended) {
        // Sections may arrive in any order. A single "name*" has index -1 and so comes before the
        // numbered ones.
        std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) { return a.index < b.index; });
        result.params[name] = decode_extended(sections);
    }
    // emplace does not replace an entry, so the extended form wins: "filename=a.txt;
    // filename*=utf-8''b.txt" gives "b.txt".
    for (auto& [name, value] : plain) result.params.emplace(name, std::move(value));
    return result;
}

}  // namespace qel::mail::mime
