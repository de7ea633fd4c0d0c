/*
 * Pins the exact escape sequences the style helpers write with colour on, and the bare text with
 * it off.
 */
#include "terminal/styles.hpp"

#include <gtest/gtest.h>

namespace term = qel::terminal;

TEST(Styles, ColourOnAndOff) {
    EXPECT_EQ(term::style_dim(true, ""), "\x1b[2m\x1b[0m");
    EXPECT_EQ(term::style_badge(true, "X"), "\x1b[48;5;236;38;5;248mX\x1b[0m");
    EXPECT_EQ(term::style_bold(false, "X"), "X");
    EXPECT_EQ(term::style_bold(true, 42), "\x1b[1m42\x1b[0m");
    // Absent marks leave blanks, so the text keeps the five columns of the full set below.
    EXPECT_EQ(term::status_markers(false, false, false, false), "\u25CF    ");
    EXPECT_EQ(term::status_markers(true, true, true, true), "\x1b[2m\u25CB\x1b[0m \x1b[1;33m\u2605\x1b[0m \x1b[2m\u00A7\x1b[0m");
    EXPECT_EQ(term::read_marker(true, false), "\x1b[36m\u25CF\x1b[0m");
    EXPECT_EQ(term::read_marker(false, true), "\u25CB");
}
