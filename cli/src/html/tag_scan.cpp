#include "html/tag_scan.hpp"

#include "base/ascii.hpp"
#include "html/text_scan.hpp"

namespace qel::html {

namespace {

bool is_attr_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// White space as the HTML tokenizer knows it (no vertical tab).
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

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

void skip_to_closing_tag(Cursor& cursor, std::string_view lower_name) {
    std::string pattern = "</";
    pattern += lower_name;
    std::string tail;  // lower-cased recent characters
    const size_t keep = pattern.size() + 16;
    while (!cursor.at_end()) {
        unsigned char byte = static_cast<unsigned char>(cursor.text[cursor.pos]);
        if (byte < 0x80) {
            ++cursor.pos;
            tail += base::ascii_lower(static_cast<char>(byte));
        } else {
            size_t start = cursor.pos;
            next_code_point(cursor.text, cursor.pos);
            tail += lower_full(cursor.text.substr(start, cursor.pos - start));
        }
        if (tail.size() >= pattern.size() && tail.compare(tail.size() - pattern.size(), pattern.size(), pattern) == 0) {
            size_t close = cursor.text.find('>', cursor.pos);
            cursor.pos = close == std::string_view::npos ? cursor.text.size() : close + 1;
            return;
        }
        if (tail.size() > 4 * keep) tail.erase(0, tail.size() - keep);
    }
}

std::string_view read_raw_text(Cursor& cursor, std::string_view lower_name) {
    const std::string_view text = cursor.text;
    const size_t start = cursor.pos;
    for (size_t at = text.find("</", start); at != std::string_view::npos; at = text.find("</", at + 1)) {
        const size_t after = at + 2 + lower_name.size();
        if (after > text.size() || !base::equal_ignoring_ascii_case(text.substr(at + 2, lower_name.size()), lower_name)) {
            continue;
        }
        if (after < text.size() && !is_html_space(text[after]) && text[after] != '/' && text[after] != '>') continue;
        const size_t close = text.find('>', after);
        cursor.pos = close == std::string_view::npos ? text.size() : close + 1;
        return text.substr(start, at - start);
    }
    cursor.pos = text.size();
    return text.substr(start);
}

}  // namespace qel::html
