#pragma once
// A small TOML writer for files whose keys must come out in a fixed order (toml++ sorts them).
// Strings are always written as basic strings with escapes, so any text reads back unchanged.

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::config {

// A TOML basic string: "..." with \\, \", control characters and DEL escaped.
std::string toml_quoted(std::string_view text);

// A key as TOML allows it: bare when it is only A-Z a-z 0-9 _ -, quoted otherwise (also when empty).
std::string toml_key(std::string_view key);

// One "key = value" line.
void append_toml_string(std::string& out, std::string_view key, std::string_view value);
void append_toml_integer(std::string& out, std::string_view key, uint64_t value);
void append_toml_bool(std::string& out, std::string_view key, bool value);

}  // namespace qel::config
