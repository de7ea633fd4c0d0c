#pragma once
// Character references ("&amp;", "&eacute;", "&#8364;", "&#x20AC;") decoded as a browser decodes
// them: every named reference of the HTML standard's table, the legacy names also without their
// ";", and numeric references with the standard's repairs (U+FFFD for a null, a surrogate or a
// value past U+10FFFF; the Windows-1252 characters for 0x80 to 0x9F).

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::html {

// Where the text stands: in an attribute value a legacy name without ";" that is followed by
// "=" or a letter or digit stays as written ("?a=1&copy=2" keeps its "&copy").
enum class RefContext { Text, Attribute };

// Decodes the reference that begins with the "&" at `pos`: appends its characters to `out` and
// returns the position after it. Returns `pos`, appending nothing, when no reference begins there.
size_t decode_reference_at(std::string_view text, size_t pos, RefContext context, std::string& out);

// The text with every character reference decoded.
std::string decode_html_entities(std::string_view text, RefContext context = RefContext::Text);

// Appends an attribute value to be written between double quotes, so that a browser reads back
// exactly `value`: "&", '"', "<" and ">" as references, a NUL as U+FFFD.
void append_quoted_attribute_value(std::string& out, std::string_view value);

// The number of names in the table (each legacy name counted with and without its ";").
size_t named_reference_count();

}  // namespace qel::html
