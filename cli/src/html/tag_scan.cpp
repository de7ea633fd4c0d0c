#include "html/tag_scan.hpp"

#include "base/ascii.hpp"
#include "html/text_scan.hpp"
#include "html/tokenizer.hpp"

namespace qel::html {

namespace {

bool is_attr_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string_view read_tag_text(Cursor& cursor) {
    const std::string_view text = cursor.text;
    const size_t start = cursor.pos;
    // Only an element's tag has attribute values: comments and declarations ("!", "?") end at
    // their first ">", as does anything else.
    const char first = start < text.size() ? base::ascii_lower(text[start]) : '\0';
    const bool element = first >= 'a' && first <= 'z';
    size_t pos = start;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '>') {
            cursor.pos = pos + 1;
            return text.substr(start, pos - start);
        }
        ++pos;
        if (c != '=' || !element) continue;
        // An attribute value in quotes is read whole: a ">" inside it ("Shop now >") is text.
        size_t value = pos;
        while (value < text.size() && is_attr_space(text[value])) ++value;
        if (value >= text.size() || (text[value] != '"' && text[value] != '\'')) continue;
        const size_t close = text.find(text[value], value + 1);
        if (close != std::string_view::npos) pos = close + 1;
        // A quote never closed: the tag ends at its next ">" after all.
    }
    cursor.pos = text.size();
    return text.substr(start);
}

std::optional<Markup> next_markup(Cursor& cursor) {
    if (cursor.at_end()) return std::nullopt;
    const size_t start = cursor.pos;
    if (cursor.text[start] != '<') {
        const size_t lt = cursor.text.find('<', start);
        cursor.pos = lt == std::string_view::npos ? cursor.text.size() : lt;
        return Markup{false, cursor.text.substr(start, cursor.pos - start), start};
    }
    ++cursor.pos;
    return Markup{true, read_tag_text(cursor), start};
}

// Both read the raw text as a browser reads it: it ends at "</" + name followed by white space,
// "/" or ">" (never at "</styles>"), a script's escapes followed, and the end tag is read whole.
void skip_to_closing_tag(Cursor& cursor, std::string_view lower_name) { (void)read_raw_text(cursor, lower_name); }

std::string_view read_raw_text(Cursor& cursor, std::string_view lower_name) {
    HtmlTokenizer tokenizer(cursor.text.substr(cursor.pos));
    const std::string_view text = tokenizer.raw_text(lower_name);
    HtmlToken end_tag;
    (void)tokenizer.next(end_tag);  // the end tag, or nothing when the input ends first
    cursor.pos += tokenizer.position();
    return text;
}

}  // namespace qel::html
