#pragma once
// Unicode text helpers shared by every subsystem: full lower-casing, white space, trimming.

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace qel::unicode {

// Full Unicode lower-casing of UTF-8 text (invalid bytes become U+FFFD).
std::string to_lower(std::string_view text);

bool is_white_space(char32_t cp);  // Unicode White_Space
bool is_alphabetic(char32_t cp);   // Unicode Alphabetic
bool is_number(char32_t cp);       // Unicode general category N (Nd, Nl, No)

// Removes Unicode white space at both ends, or at one end.
std::string trim(std::string_view text);
std::string trim_start(std::string_view text);

// Splits a setting that names a program and its arguments, such as "code --wait", into words at
// Unicode white space. Quotes and backslashes have no meaning.
std::vector<std::string> split_command_words(std::string_view setting);

// A multi-line parser report made one line: excerpt lines dropped, the rest joined with ": ".
std::string compact_error_text(std::string_view text);

}  // namespace qel::unicode
