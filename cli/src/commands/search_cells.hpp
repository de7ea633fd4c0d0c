#pragma once
// Small pieces the search, senders and conversations listings share: text from mail made safe
// for one table cell, right and left alignment, the plural "s", and writing the finished output.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::commands {

// One line, with TAB, CR and LF as blanks and every other control character replaced, so a
// subject or sender cannot move the cursor or break the table.
std::string cell_safe(std::string_view text);

std::string align_right(std::string_view text, size_t width);  // by characters
std::string align_left(std::string_view text, size_t width);   // by display width

inline const char* plural(uint64_t count) { return count == 1 ? "" : "s"; }

// Writes to standard output and flushes; a reader that went away is not an error.
void write_output(std::string_view text);

}  // namespace qel::commands
