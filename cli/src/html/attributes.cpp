/*
 * Takes the text of a tag apart into a name, flags and attributes. `split_tag` finds the name and
 * leaves the attributes as unparsed text, which `parse_attributes` turns into a list that
 * `find_attribute` searches. Names and values in that list are views into the text passed in, so
 * the text must outlive them; character references in values are not decoded.
 */
#include "html/attributes.hpp"

#include "html/text_scan.hpp"

namespace qel::html {

// Expects the text without its angle brackets. Blank text gives no parts.
std::optional<TagParts> split_tag(std::string_view tag_text) {
    std::string_view tag = trim_space(tag_text);
    if (tag.empty()) return std::nullopt;
    TagParts parts;
    parts.closing = tag.front() == '/';
    std::string_view body = parts.closing ? trim_space(tag.substr(1)) : tag;
    // A browser ends a tag name at a "/" too, so "<img/onerror=...>" keeps no attributes in its name.
    size_t word_end = 0;
    while (word_end < body.size()) {
        const auto byte = static_cast<unsigned char>(body[word_end]);
        if (byte < 0x80) {
            if (byte == '/' || is_unicode_space(byte)) break;
            ++word_end;
            continue;
        }
        // Bytes from 0x80 up are decoded as whole code points, so that a non-ASCII space also ends
        // the name and no character is cut in half.
        size_t next = word_end;
        if (is_unicode_space(next_code_point(body, next))) break;
        word_end = next;
    }
    parts.name = lower_full(body.substr(0, word_end));
    parts.attributes = body.substr(word_end);
    // A "/" before ">" closes the tag unless it ends an unquoted value ("href=/login/"), which
    // keeps it, as a browser reads it.
    bool unquoted_end = false;
    // Parsed just to learn whether the last "/" belongs to a value; the list itself is dropped.
    if (tag.back() == '/') parse_attributes(parts.attributes, &unquoted_end);
    parts.self_closing = tag.back() == '/' && !unquoted_end;
    // For `br/` the name ends at the slash and the attribute text is "/", which becomes empty
    // here.
    if (parts.self_closing && !parts.attributes.empty() && parts.attributes.back() == '/') {
        parts.attributes.remove_suffix(1);
    }
    return parts;
}

namespace {

// Folds ASCII letters only; other bytes must be equal.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Of a repeated attribute a browser keeps the first.
void add_first(std::vector<Attribute>& attributes, const Attribute& attribute) {
    // The search for a repeat is linear, so it stops at 64 entries to keep a tag with very many
    // attributes from costing quadratic time. Repeats may be listed beyond that, but
    // `find_attribute` still returns the first.
    if (attributes.size() < 64) {
        for (const auto& kept : attributes) {
            if (same_name(kept.name, attribute.name)) return;
        }
    }
    attributes.push_back(attribute);
}

}  // namespace

std::vector<Attribute> parse_attributes(std::string_view text, bool* ends_in_unquoted_value) {
    std::vector<Attribute> attributes;
    if (ends_in_unquoted_value) *ends_in_unquoted_value = false;
    size_t pos = 0;
    auto space_at = [&](size_t at, size_t* next) {
        size_t p = at;
        const bool space = is_unicode_space(next_code_point(text, p));
        if (next) *next = p;
        return space;
    };
    auto skip_space = [&] {
        size_t next = 0;
        while (pos < text.size() && space_at(pos, &next)) pos = next;
    };
    while (true) {
        skip_space();
        if (pos >= text.size()) break;
        const size_t name_start = pos;
        size_t next = 0;
        while (pos < text.size() && text[pos] != '/' && text[pos] != '=' && text[pos] != '>' && !space_at(pos, &next)) {
            pos = next;
        }
        if (pos == name_start) {
            // Stepping over the character guarantees progress; without it the loop would not end.
            ++pos;  // a lone "/", "=" or ">"
            continue;
        }
        Attribute attribute{text.substr(name_start, pos - name_start), std::nullopt};
        skip_space();
        // Spaces were skipped before this test, so `a = b` is one attribute. Without a "=" the
        // position is already at the next name, and the value stays unset, unlike the empty value
        // of `a=""`.
        if (pos >= text.size() || text[pos] != '=') {
            add_first(attributes, attribute);
            continue;
        }
        ++pos;
        skip_space();
        if (pos >= text.size()) {
            attribute.value = std::string_view{};
        } else if (text[pos] == '"' || text[pos] == '\'') {
            const char quote = text[pos];
            const size_t close = text.find(quote, pos + 1);
            // An unclosed quote takes the rest of the text as its value.
            if (close == std::string_view::npos) {
                attribute.value = text.substr(pos + 1);
                pos = text.size();
            } else {
                attribute.value = text.substr(pos + 1, close - pos - 1);
                pos = close + 1;
            }
        } else {
            const size_t start = pos;
            while (pos < text.size() && text[pos] != '>' && !space_at(pos, &next)) pos = next;
            attribute.value = text.substr(start, pos - start);
            // The value reaches the end of the text, so no later attribute can make this flag out
            // of date.
            if (ends_in_unquoted_value && pos >= text.size() && pos > start) *ends_in_unquoted_value = true;
        }
        add_first(attributes, attribute);
    }
    return attributes;
}

const Attribute* find_attribute(const std::vector<Attribute>& attributes, std::string_view lower_name) {
    for (const auto& attribute : attributes) {
        // The sizes need not be equal, since lowering a non-ASCII letter can shorten a name.
        if (attribute.name.size() >= lower_name.size() && lower_full(attribute.name) == lower_name) return &attribute;
    }
    return nullptr;
}

}  // namespace qel::html
