#pragma once
// The lines the senders and conversations tables show under a row (a sender's messages, a
// thread's messages), each hung on a tree branch.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qel::commands {

// "├─", or "└─" for the last line under its row.
std::string_view tree_branch(bool last);

// The start of a decorated line under a row: two blanks, the branch (grey with colour), a blank
// and the read marker.
std::string decorated_sub_line_lead(bool color, bool last, bool read);

// A plain table as align_columns aligned it, with lines under its rows: the header line, then
// each of the `rows` row lines followed by `lines_under(row)` (whole lines, each with its line
// end; empty for none).
std::string plain_table_with_sub_lines(std::string_view aligned, size_t rows,
                                       const std::function<std::string(size_t row)>& lines_under);

}  // namespace qel::commands
