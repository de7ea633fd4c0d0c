#pragma once
// Fitting a table's columns into the width of the terminal: the columns that hold free text
// (names, addresses, subjects, folders) give up room, shown cut with "..."; the columns of
// numbers, dates and markers keep their widths.

#include <vector>

namespace qel::terminal {

struct ColumnWidth {
    unsigned width = 0;  // the width the table would use with room enough
    unsigned floor = 0;  // narrowest it may become; at or above `width` the column is fixed
};

// The widths of the columns once their sum is at most `room` (the separators already taken off):
// the widest flexible column gives up one column at a time, so flexible columns end up equally
// wide when all must shrink, and none below its floor. When even the floors do not fit, the
// columns stay at their floors and the table is wider than `room`.
std::vector<unsigned> fit_column_widths(const std::vector<ColumnWidth>& columns, unsigned room);

// The room a line of `total` columns leaves for the cells after `used` columns of separators and
// fixed parts; 0 when there is none.
inline unsigned room_after(unsigned total, unsigned used) { return total > used ? total - used : 0; }

}  // namespace qel::terminal
