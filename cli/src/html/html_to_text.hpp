#pragma once
// Turns an HTML body into text for a terminal, as a reader expects it: a character scanner, not an
// HTML parser. Character references are decoded, each block (paragraph, div, list item, quote,
// heading, table row) is a line of its own, list items are marked "• ", preformatted text keeps
// its layout. Links become their text followed by their URL in brackets; where they are is
// returned beside the text, so that a terminal with colour can underline the text and grey the
// URL after the text has been made safe for it. The text itself never holds escape sequences.

#include <string>
#include <string_view>
#include <vector>

#include "base/styled_text.hpp"

namespace qel::html {

// Links nested deeper than this inside link text are rendered as plain text.
inline constexpr int kMaxLinkDepth = 32;

struct TerminalText {
    std::string text;
    std::vector<base::StyledSpan> spans;  // in order of their beginning
};

TerminalText html_to_terminal_text(std::string_view html, bool strip_tracking);

// The text alone.
std::string html_to_text(std::string_view html, bool strip_tracking);

}  // namespace qel::html
