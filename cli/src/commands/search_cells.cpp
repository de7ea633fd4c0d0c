#include "commands/search_cells.hpp"

#include <cstdio>

#include "utils/terminal.hpp"
#include "utils/terminal_safe.hpp"

namespace qel::commands {

std::string cell_safe(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return utils::sanitize_for_terminal(line);
}

std::string align_right(std::string_view text, size_t width) {
    size_t length = utils::display_width(text);
    return length >= width ? std::string(text) : std::string(width - length, ' ') + std::string(text);
}

std::string align_left(std::string_view text, size_t width) { return utils::pad_to_width(text, static_cast<unsigned>(width)); }

void write_output(std::string_view text) {
    if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fflush(stdout);
}

}  // namespace qel::commands
