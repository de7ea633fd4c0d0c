#include "html/tag_scan.hpp"

#include <array>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "html/text_scan.hpp"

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

std::string element_word(std::string_view tag_text) {
    std::string lowered = lower_full(tag_text);
    std::string_view text = lowered;
    size_t pos = 0;
    size_t begin = text.size();
    while (pos < text.size()) {
        size_t at = pos;
        if (!is_unicode_space(next_code_point(text, pos))) {
            begin = at;
            break;
        }
    }
    size_t end = begin;
    pos = begin;
    while (pos < text.size()) {
        if (is_unicode_space(next_code_point(text, pos))) break;
        end = pos;
    }
    return std::string(text.substr(begin, end - begin));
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

namespace {

// Finds `needle` (already lower-case) in the lower-cased form of `text`; returns the offset in
// `text` just after the character that supplied the needle's last byte.
std::optional<size_t> find_lowered(std::string_view text, std::string_view needle) {
    std::string lowered;
    std::vector<size_t> source_end;  // per lowered byte: end offset of its source character
    lowered.reserve(text.size());
    source_end.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            ++pos;
            lowered += base::ascii_lower(static_cast<char>(byte));
            source_end.push_back(pos);
            continue;
        }
        next_code_point(text, pos);
        std::string piece = lower_full(text.substr(start, pos - start));
        lowered += piece;
        source_end.insert(source_end.end(), piece.size(), pos);
    }
    size_t hit = lowered.find(needle);
    if (hit == std::string::npos || needle.empty()) return std::nullopt;
    return source_end[hit + needle.size() - 1];
}

}  // namespace

std::optional<std::string> get_tag_attribute(std::string_view tag_text, std::string_view name) {
    std::string needle = lower_full(name);
    needle += '=';
    auto after = find_lowered(tag_text, needle);
    if (!after) return std::nullopt;
    size_t pos = *after;
    while (pos < tag_text.size() && is_attr_space(tag_text[pos])) ++pos;
    if (pos >= tag_text.size()) return std::nullopt;
    char first = tag_text[pos];
    if (first == '"' || first == '\'') {
        size_t close = tag_text.find(first, pos + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(tag_text.substr(pos + 1, close - pos - 1));
    }
    size_t end = pos;
    while (end < tag_text.size() && !is_attr_space(tag_text[end])) ++end;
    return std::string(tag_text.substr(pos, end - pos));
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = text.find(from);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t last = 0;
    while (pos != std::string::npos) {
        out.append(text, last, pos - last);
        out.append(to);
        last = pos + from.size();
        pos = text.find(from, last);
    }
    out.append(text, last, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kEntities = {{
        {"&nbsp;", " "},  {"&amp;", "&"},   {"&lt;", "<"},     {"&gt;", ">"},
        {"&quot;", "\""}, {"&apos;", "'"},  {"&#39;", "'"},    {"&ldquo;", "\""},
        {"&rdquo;", "\""}, {"&lsquo;", "'"}, {"&rsquo;", "'"},
    }};
    std::string out(text);
    if (out.find('&') == std::string::npos) return out;
    for (const auto& [entity, replacement] : kEntities) replace_all(out, entity, replacement);
    return out;
}

}  // namespace qel::html
