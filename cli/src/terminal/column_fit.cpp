#include "terminal/column_fit.hpp"

#include <cstddef>

namespace qel::terminal {

std::vector<unsigned> fit_column_widths(const std::vector<ColumnWidth>& columns, unsigned room) {
    std::vector<unsigned> widths;
    unsigned long long total = 0;
    for (const auto& column : columns) {
        widths.push_back(column.width);
        total += column.width;
    }
    while (total > room) {
        // The widest column that may still give up a column; the first of equals.
        size_t widest = widths.size();
        for (size_t i = 0; i < widths.size(); ++i) {
            if (widths[i] <= columns[i].floor) continue;
            if (widest == widths.size() || widths[i] > widths[widest]) widest = i;
        }
        if (widest == widths.size()) break;
        --widths[widest];
        --total;
    }
    return widths;
}

}  // namespace qel::terminal
