/*
 * Builds the tree-style leads for lines under a table row and weaves such lines into a table that
 * was aligned beforehand, so their length cannot widen its columns.
 */
#include "commands/row_sub_lines.hpp"

#include <vector>

#include "terminal/styles.hpp"

namespace qel::commands {

std::string_view tree_branch(bool last) { return last ? "\u2514\u2500" : "\u251C\u2500"; }

std::string decorated_sub_line_lead(bool color, bool last, bool read) {
    return "  " + terminal::style_grey(color, tree_branch(last)) + " " + terminal::read_marker(color, read);
}

std::string plain_table_with_sub_lines(std::string_view aligned, size_t rows,
                                       const std::function<std::string(size_t row)>& lines_under) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < aligned.size()) {
        size_t end = aligned.find('\n', start);
        if (end == std::string_view::npos) end = aligned.size();
        // Views into aligned, not copies; aligned must outlive the loop below.
        lines.push_back(aligned.substr(start, end - start));
        start = end + 1;
    }
    std::string out;
    if (!lines.empty()) out += std::string(lines.front()) + "\n";
    for (size_t row = 0; row < rows; ++row) {
        if (row + 1 < lines.size()) out += std::string(lines[row + 1]) + "\n";
        out += lines_under(row);
    }
    return out;
}

}  // namespace qel::commands
