#pragma once
// Who is reading the output, and how wide text is on a terminal.

#include <span>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace qel::terminal {

// Standard output and standard error are terminals, TERM is not "dumb" and CI is unset.
bool is_interactive_terminal();

// The process's arguments hold "--json" or an argument beginning "--json=".
bool json_output_requested();
bool json_requested_in(std::span<const std::string> arguments);

// The command wrote its answer on standard output. Under --json that answer is the one JSON value
// there: a failure the command returns after it (a full disk once the stored rows are shown) sets
// the exit status and is not written as a second object.
void note_answer_written();
bool answer_written();

// Whether standard output may carry ANSI styles (NO_COLOR, CLICOLOR_FORCE, TERM, CLICOLOR).
bool color_enabled();

// COLUMNS, else the terminal on standard output, else the default; at least 40.
unsigned terminal_width(unsigned default_width);

// Columns the text takes (by code point; control characters, U+200B..U+200D and variation
// selectors take none; East Asian Wide and Fullwidth characters and emoji with emoji
// presentation take two; see char_width.hpp).
unsigned display_width(std::string_view text);
unsigned code_point_width(char32_t cp);

// The text right-padded with blanks to the width; never cut.
std::string pad_to_width(std::string_view text, unsigned width);

// The text on one line (TAB, LF, CR become blanks), cut to the width with "...".
std::string truncate_to_width(std::string_view text, unsigned width);

// The text on one line, cut to a number of characters with "...".
std::string truncate_one_line(std::string_view text, size_t max_chars);

// Decodes one UTF-8 code point at `pos` and advances it (base/utf8.hpp).
using base::next_code_point;

}  // namespace qel::terminal
