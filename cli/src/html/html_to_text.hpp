#pragma once
// Turns an HTML body into text for a terminal, as a reader expects it: a character scanner, not an
// HTML parser. It reads the sanitized HTML (sanitize.hpp), so that the text shows what the HTML
// view shows and nothing the sanitizer dropped: a link's URL is the href the sanitized HTML keeps.
// Character references are decoded, each block (paragraph, div, list item, heading, table row) is
// a line of its own, a quotation's lines begin with "> " for each level, list items are marked
// "• " or numbered and indented under the items around them, table cells are parted by " | ",
// a horizontal rule is a line of "─", preformatted text keeps its layout, and elements hidden by
// their own markup (display:none, the hidden attribute) are left out with all they hold. Links
// become their text followed by their URL in brackets; where they are is returned beside the
// text, so that a terminal with colour can underline the text and grey the URL after the text
// has been made safe for it. The text itself never holds escape sequences.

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

// The text of HTML as it comes: it is sanitized first.
TerminalText html_to_terminal_text(std::string_view html, bool strip_tracking);

// The text of HTML that sanitize_html(html, strip_tracking) gave: where the sanitized HTML is at
// hand anyway, the message is not sanitized twice.
TerminalText sanitized_html_to_terminal_text(std::string_view sanitized, bool strip_tracking);

// The text alone.
std::string html_to_text(std::string_view html, bool strip_tracking);

}  // namespace qel::html
