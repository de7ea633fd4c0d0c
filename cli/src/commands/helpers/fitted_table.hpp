#pragma once
// A table for the terminal, fitted to its width. With room enough every column has the width
// its layout gives it; on a narrower terminal, step by step until the table fits:
//   1. columns of numbers, dates and sizes shrink to their widest cell (or header);
//   2. a header of several words wider than its cells goes over two lines ("LAST" / "SYNCED");
//   3. the flexible columns (folder names and other free text) give up room, cut with "...".
// Cells are never wrapped, and nothing narrower than a floor is made: a table whose floors do
// not fit stays wider than the terminal.

#include <string>
#include <string_view>
#include <vector>

namespace qel::commands {

struct FittedColumn {
    std::string header;
    bool right_aligned = false;
    unsigned width = 0;      // the layout's width; 0: as wide as its widest cell or header
    bool flexible = false;   // free text, cut with "..." when the table is too wide
    unsigned floor = 6;      // the narrowest a flexible column becomes
};

struct FittedCell {
    std::string text;  // plain text, safe for the terminal
    // Applied to the padded cell when colour is on.
    std::string (*style)(bool color, std::string_view text) = nullptr;
};

struct FittedTableStyle {
    unsigned indent = 0;        // blanks before each line
    unsigned gap = 2;           // blanks between two cells
    bool badge_header = false;  // the header lines in the badge style
    bool color = false;
};

// The header line(s) and one line per row, each ending in "\n". The last cell of a line is not
// padded when it is left-aligned.
std::string render_fitted_table(const std::vector<FittedColumn>& columns,
                                const std::vector<std::vector<FittedCell>>& rows, unsigned width,
                                const FittedTableStyle& style);

// The same for a table of tab-separated cells, its first line the headers (the input of
// align_columns): every column left-aligned and as wide as its cells, the `flexible` ones cut.
std::string render_fitted_tab_table(std::string_view tab_text, unsigned width, const std::vector<size_t>& flexible);

}  // namespace qel::commands
