#pragma once
// The walk through a document shared by HTML to text and HTML sanitizing: text runs and tags in
// input order, the tag reader, element skipping and the attribute lookup. An element's
// tag ends at the first ">" outside a quoted attribute value; comments and declarations end at
// their first ">"; escapes are not recognised inside a tag.

#include <optional>
#include <string>
#include <string_view>

namespace qel::html {

// A forward-only position in the input.
struct Cursor {
    std::string_view text;
    size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
};

// Reads the tag text after a "<": everything up to the first ">" (consumed, not included) that
// is not inside a quoted attribute value, or to the end of the input. Only a tag that begins
// with a letter has attribute values: a quoted value begins with a quote after "=" (blanks
// allowed between) and runs to the same quote; when that quote never comes, the value does not
// count as quoted.
std::string_view read_tag_text(Cursor& cursor);

// One step of the walk: the text up to the next "<", or the tag that "<" begins.
struct Markup {
    bool is_tag = false;
    std::string_view text;  // the text run, or the tag text as read_tag_text gives it
    size_t start = 0;       // the offset of the text run, or of the tag's "<"
};

// The piece at the cursor, moving past it; nothing at the end of the input.
std::optional<Markup> next_markup(Cursor& cursor);

// The first run of non-white-space characters of the lower-cased tag text.
std::string element_word(std::string_view tag_text);

// Moves past the element's closing tag: up to the first place where the characters read end with
// "</" + name (letter case ignored), then through the next ">". Stops at the end of the input.
void skip_to_closing_tag(Cursor& cursor, std::string_view lower_name);

// The value of an attribute found by a plain, case-insensitive search for `name=` anywhere in the
// tag text; not trimmed and not entity-decoded. Nothing when absent or its quote is never closed.
std::optional<std::string> get_tag_attribute(std::string_view tag_text, std::string_view name);

// Replaces the eleven entities the terminal renderer knows (&nbsp; &amp; &lt; ...), in order.
std::string decode_html_entities(std::string_view text);

}  // namespace qel::html
