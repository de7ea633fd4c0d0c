#pragma once
// Turns an HTML body into text for a terminal, as a reader expects it. It reads the sanitized HTML
// (sanitize.hpp), whose markup is balanced, with the same tokenizer (tokenizer.hpp), so that the
// text shows the tree the HTML view shows and nothing the sanitizer dropped: a link's URL is the
// href the sanitized HTML keeps, its bidi controls shown as escapes.
// Character references are decoded, lines break where the computed display breaks them (each
// block, list item and table row is a line of its own, by its element's own display or the one
// the page's style gives it; what is inline stays on the line), a quotation's lines begin with "> " for each level, list items are marked
// "• " or numbered and indented under the items around them, table cells are parted by " | ",
// a horizontal rule is a line of "─", preformatted text keeps its layout, paragraphs and headings
// are set apart by a blank line, a definition is indented under its term, and what the page hides by
// the cascade of its style (text_hidden.hpp) is left out. Links
// become their text followed by their URL in brackets (a mailto: link whose text is its address,
// the text alone), every bidi control still open on the line closed before the URL; a link is
// named wherever the window may draw or click it. Where links are is returned beside the text, so
// that a terminal with colour can underline the text and grey the URL after the text has been
// made safe for it. The text itself never holds escape sequences.

#include <string>
#include <string_view>
#include <vector>

#include "base/styled_text.hpp"

namespace qel::html {

// Links nested deeper than this inside link text (each in a table cell of the one around it) are
// rendered as plain text; the sanitized HTML nests no element deeper.
inline constexpr int kMaxLinkDepth = 256;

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
