#pragma once
// Unicode text helpers shared by every subsystem: full lower-casing, white space, trimming.

#include <string>
#include <string_view>

namespace qel::utils {

// Full Unicode lower-casing of UTF-8 text (invalid bytes become U+FFFD).
std::string to_lower(std::string_view text);

// ASCII-only lower-casing.
std::string to_lower_ascii(std::string_view text);

bool is_white_space(char32_t cp);  // Unicode White_Space
bool is_alphabetic(char32_t cp);   // Unicode Alphabetic
bool is_number(char32_t cp);       // Unicode general category N (Nd, Nl, No)

// Removes Unicode white space at both ends, or at one end.
std::string trim(std::string_view text);
std::string trim_start(std::string_view text);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// Valid UTF-8 as is; every invalid byte becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qel::utils
