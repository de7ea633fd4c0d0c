#pragma once
// Character-level helpers shared by the HTML scanners: Unicode white space, trimming and the
// full Unicode lower-case mapping over UTF-8 text.

#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace qel::html {

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// The text without Unicode white space at either end.
std::string_view trim_space(std::string_view text);

// The text under the full Unicode lower-case mapping (one code point may become several).
std::string lower_full(std::string_view text);

// The one UTF-8 decoder and encoder (base/utf8.hpp).
using base::append_utf8;
using base::next_code_point;

}  // namespace qel::html
