#pragma once
// Text from mail and servers on its way to the terminal: control characters that could move
// the cursor or rewrite the screen are replaced (JSON output keeps the data as it is).

#include <string>
#include <string_view>
#include <vector>

#include "base/styled_text.hpp"

#include "base/result.hpp"

namespace qel::commands {

// On one line: TAB, CR and LF become blanks, every other control character is replaced.
std::string one_line_safe(std::string_view text);

// Several lines: TAB and line ends stay, every other control character is replaced.
std::string multiline_safe(std::string_view text);

// Several lines as multiline_safe, with the text's styled spans (links) shown in their styles
// when colour is on. The text is made safe first, piece by piece; only then do the styles'
// own escape sequences go in, so they are neither replaced nor ever written without colour.
std::string styled_multiline_safe(std::string_view text, const std::vector<base::StyledSpan>& spans, bool color);

// Writes the text to standard output and flushes. A reader that went away (a closed pipe) is
// not an error of the command.
Status write_stdout(std::string_view text);

// A message (a result line, a notice) on standard output, as write_stdout, fitted to a
// terminal's width (terminal/message_text.hpp).
Status write_message_stdout(std::string_view text);

}  // namespace qel::commands
