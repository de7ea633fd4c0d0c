#pragma once
// Messages (errors, hints, notices, result lines) as a person at a terminal reads them: a line
// wider than the terminal is broken at blanks to its width, so the terminal never breaks it in the
// middle of a word (word_wrap.hpp, wrap_message). A pipe, a file or a --json run gets each
// message as it stands, one line per message.

#include <cstdio>
#include <string>
#include <string_view>

namespace qel::terminal {

// The text fitted to the terminal `stream` writes to; unchanged when it is not a terminal or
// --json was asked for.
std::string fit_message(FILE* stream, std::string_view text);

// Writes fit_message's text and flushes; false when the write fails.
bool write_message(FILE* stream, std::string_view text);

}  // namespace qel::terminal
