/*
 * Lines are split into cells, each column is measured over all rows, and a second pass writes the
 * cells with their padding.
 */
#include "commands/aligned_table.hpp"

#include <algorithm>
#include <vector>

#include "terminal/terminal.hpp"

namespace qel::commands {

namespace {

// Returns one part more than there are separators, so an empty line still yields a row with one
// empty cell.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string align_columns(std::string_view text, AlignedTableOptions options) {
    bool trailing_newline = !text.empty() && text.back() == '\n';
    // Left in place, the final newline would add an empty row; it is put back at the end.
    if (trailing_newline) text.remove_suffix(1);
    std::vector<std::vector<std::string_view>> rows;
    for (std::string_view line : split(text, '\n')) rows.push_back(split(line, '\t'));

    // Every cell but the last of its line belongs to an aligned column.
    std::vector<unsigned> widths;
    for (const auto& cells : rows) {
        for (size_t c = 0; c + 1 < cells.size(); ++c) {
            if (widths.size() <= c) widths.push_back(options.min_width);
            widths[c] = std::max(widths[c], terminal::display_width(cells[c]));
        }
    }

    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto& cells = rows[r];
        for (size_t c = 0; c < cells.size(); ++c) {
            out += cells[c];
            if (c + 1 < cells.size()) {
                // Never less than the padding: beside "abcd", the cell "a" gets 4 + 2 - 1 = 5
                // spaces.
                out.append(widths[c] + options.padding - terminal::display_width(cells[c]), ' ');
            }
        }
        if (r + 1 < rows.size() || trailing_newline) out += '\n';
    }
    return out;
}

}  // namespace qel::commands
