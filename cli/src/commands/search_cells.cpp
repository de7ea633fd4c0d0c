/*
 * Cleaning, padding and writing go straight to the terminal helpers; only right alignment is
 * worked out here, from display width.
 */
#include "commands/search_cells.hpp"

#include "commands/terminal_text.hpp"
#include "terminal/terminal.hpp"

namespace qel::commands {

std::string cell_safe(std::string_view text) { return one_line_safe(text); }

std::string align_right(std::string_view text, size_t width) {
    // Text already as wide as the column comes back whole, which keeps width - length from
    // wrapping around.
    size_t length = terminal::display_width(text);
    return length >= width ? std::string(text) : std::string(width - length, ' ') + std::string(text);
}

std::string align_left(std::string_view text, size_t width) { return terminal::pad_to_width(text, static_cast<unsigned>(width)); }

void write_output(std::string_view text) { (void)write_stdout(text); }

}  // namespace qel::commands
