#pragma once
// TEMPORARY: a stand-in for the aligned-column table writer being finished on another branch,
// with its name and arguments. Delete this file and its .cpp, and include
// "commands/aligned_table.hpp" instead, when it lands.

#include <string>
#include <string_view>

namespace qel::commands {
struct AlignedTableOptions {
    unsigned min_width = 2;
    unsigned padding = 2;
};
std::string align_columns(std::string_view text, AlignedTableOptions options = {});
}  // namespace qel::commands

