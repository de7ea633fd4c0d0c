#pragma once
// The aligned-column table writer of the plain (uncoloured) listings: rows of tab-separated
// cells become space-padded columns. Each column is as wide as its widest cell (at least the
// minimum width) plus the padding; the last cell of a line is not padded. Widths are counted
// in terminal columns.

#include <string>
#include <string_view>

namespace qel::commands {

struct AlignedTableOptions {
    unsigned min_width = 2;
    unsigned padding = 2;
};

// `text` holds lines ending in "\n" whose cells are separated by "\t".
std::string align_columns(std::string_view text, AlignedTableOptions options = {});

}  // namespace qel::commands
