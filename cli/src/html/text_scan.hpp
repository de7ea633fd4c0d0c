#pragma once
// Character-level helpers shared by the HTML scanners: Unicode white space, trimming and the
// full Unicode lower-case mapping over UTF-8 text.

#include <string>
#include <string_view>

namespace qel::html {

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// The text without Unicode white space at either end.
std::string_view trim_space(std::string_view text);

// The text under the full Unicode lower-case mapping (one code point may become several).
std::string lower_full(std::string_view text);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

// Decodes the code point at `pos` (invalid bytes give U+FFFD, one byte) and advances `pos`.
char32_t next_char(std::string_view text, size_t& pos);

}  // namespace qel::html
