#pragma once
// The walk through a document shared by HTML to text and HTML sanitizing: text runs and tags in
// input order, the tag reader and element skipping. An element's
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

// Moves past the element's closing tag: "</" + name (ASCII letter case ignored) followed by white
// space, "/" or ">", as a browser ends a raw-text element ("</scripts>" ends nothing), through
// that end tag's ">". Stops at the end of the input.
void skip_to_closing_tag(Cursor& cursor, std::string_view lower_name);

// The content of a raw-text element (style, script, title...) as a browser reads it: everything
// up to its end tag as skip_to_closing_tag finds it, a script's "<!--" escapes followed. Moves
// past that end tag (or to the end of the input).
std::string_view read_raw_text(Cursor& cursor, std::string_view lower_name);

}  // namespace qel::html
