// TEMPORARY stand-ins; see search_pending_deps.hpp.
#include "commands/search_pending_deps.hpp"

#include <vector>

#include "utils/terminal.hpp"

namespace qel::commands {

// Splits the text into rows of cells first, since a column's width is known only after its longest
// cell. With the defaults, "a\tbbb\tc" gives widths 2 and 3, padded to 4 and 5, and prints "a
// bbb  c".
std::string align_columns(std::string_view text, AlignedTableOptions options) {
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    // A final newline adds no row, while a blank line in the middle becomes a row with one empty
    // cell.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::vector<std::string> cells;
        std::string_view line = text.substr(start, end - start);
        size_t cell_start = 0;
        for (;;) {
            size_t tab = line.find('\t', cell_start);
            cells.emplace_back(line.substr(cell_start, tab == std::string_view::npos ? line.size() - cell_start : tab - cell_start));
            if (tab == std::string_view::npos) break;
            cell_start = tab + 1;
        }
        rows.push_back(std::move(cells));
        start = end + 1;
    }
    std::vector<unsigned> widths;
    // The last cell of a row is neither measured nor padded, so long closing text widens nothing
    // and leaves no trailing blanks.
    for (const auto& row : rows)
        for (size_t i = 0; i + 1 < row.size(); ++i) {
            if (widths.size() <= i) widths.resize(i + 1, options.min_width);
            widths[i] = std::max(widths[i], utils::display_width(row[i]));
        }
    std::string out;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i + 1 < row.size()) out += utils::pad_to_width(row[i], widths[i] + options.padding);
            else out += row[i];
        }
        out += '\n';
    }
    return out;
}

}  // namespace qel::commands

