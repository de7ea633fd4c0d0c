/*
 * Checks how a table gives up width in stages as the available width falls: first spare column
 * space, then one-line headers, and last the text of the one column that may be cut. Each case
 * compares the complete output, so alignment and the two-space gaps are covered too.
 */
#include "commands/helpers/fitted_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::commands {
namespace {

// A folder column that may be cut and two number columns with generous widths of their own.
const std::vector<FittedColumn> kColumns = {
    {"FOLDER", false, 12, true, 6},
    {"OFFLINE %", true, 10},
    {"LAST SYNCED", false, 12},
};
const std::vector<std::vector<FittedCell>> kRows = {
    {{"Archive/2024"}, {"100.0%"}, {"23 Jun"}},
    {{"INBOX"}, {"5.0%"}, {"-"}},
};

// The widths sit close to the limits. At 36 the columns need 12 + 9 + 11 plus two gaps of 2,
// exactly 36. Split headers need 29, which fits 30. At 26 the folder gets 9, hence "Archiv...".
TEST(FittedTable, ShrinksStepByStepUntilTheTableFits) {
    struct Case {
        const char* name;
        unsigned width;
        std::string expected;
    } cases[] = {
        {"room enough: the layout's own widths", 40,
         "FOLDER         OFFLINE %  LAST SYNCED\n"
         "Archive/2024      100.0%  23 Jun\n"
         "INBOX               5.0%  -\n"},
        {"numbers as wide as their cells or headers", 36,
         "FOLDER        OFFLINE %  LAST SYNCED\n"
         "Archive/2024     100.0%  23 Jun\n"
         "INBOX              5.0%  -\n"},
        {"headers over two lines", 30,
         "              OFFLINE  LAST\n"
         "FOLDER              %  SYNCED\n"
         "Archive/2024   100.0%  23 Jun\n"
         "INBOX            5.0%  -\n"},
        {"then the folder is cut", 26,
         "           OFFLINE  LAST\n"
         "FOLDER           %  SYNCED\n"
         "Archiv...   100.0%  23 Jun\n"
         "INBOX         5.0%  -\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_fitted_table(kColumns, kRows, c.width, {}), c.expected) << c.name;
}

}  // namespace
}  // namespace qel::commands
