#pragma once
// Long lines broken at word boundaries for a terminal of a given width, so that the terminal
// never breaks them in the middle of a word. Widths are display widths (terminal.hpp): wide
// characters take two columns, a TAB reaches the next multiple of 8, and ANSI escape sequences
// take none and are never split.

#include <string>
#include <string_view>

namespace qel::terminal {

// One line (without its line end) as lines of at most `width` columns, joined by "\n".
// - Breaks go at blanks; the blanks at a break are dropped. The line's leading blanks stay.
// - Lines after the first begin with `prefix` (a hanging indent, quote marks); a prefix that
//   leaves less than 10 columns is left out.
// - A word that does not fit starts the next line; one longer than a whole line is broken after
//   its last comma that fits, else between two characters. A URL or a path thus stays whole on
//   a line of its own where it fits one, and is broken only after its separators ("/", "?",
//   "&", "=", ",", ";") where it is longer than a line.
// - A style (SGR sequence) open at a break is ended before the line end and opened again after
//   the prefix, so no style runs into the prefix or the end of the line.
std::string wrap_line(std::string_view line, unsigned width, std::string_view prefix = {});

// Text laid out in columns, like help: a line's continuation lines start under its second
// column (the text after its first run of two or more blanks; an example's comment under the
// text after its "# "), else under the text of a list item, else under the line's indentation.
std::string wrap_column_text(std::string_view text, unsigned width);

// Mail text: a line's continuation lines repeat its indentation and quote marks ("> > "), and
// start under the text of a list item ("- ", "* ", "• ", "1. "); a start wider than half the
// width is not repeated.
std::string wrap_mail_text(std::string_view text, unsigned width);

// A message (an error, a hint, a notice, a result line): a line's continuation lines start under
// its indentation (and a list item's text). A command the message names is kept on one line where
// it fits one: a span in back quotes or single quotes, or an unquoted "qel ..." that begins the
// line or follows ": " (it runs to the end of the line). Words are never broken, but for one
// longer than a whole line.
std::string wrap_message(std::string_view text, unsigned width);

// The columns the text takes on a terminal: display_width without ANSI escape sequences.
unsigned visible_width(std::string_view text);

}  // namespace qel::terminal
