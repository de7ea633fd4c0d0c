/*
 * Checks the choices made before anything is printed, such as JSON or not, colour or not and how
 * many columns, and then the measuring, padding and cutting of text to a width. The colour and
 * width cases set environment variables through ScopedEnv, so they do not depend on the settings
 * of whoever runs them.
 */
#include "utils/terminal.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using qel::test::ScopedEnv;
namespace u = qel::utils;

// The flag counts even after a bare -- and even with =false, while a longer name such as --jsonx
// does not.
TEST(Terminal, JsonRequestedAnywhere) {
    struct Case {
        std::vector<std::string> args;
        bool expected;
    } cases[] = {
        {{"qel", "list", "--json"}, true},
        {{"qel", "--json=false"}, true},
        {{"qel", "--", "--json"}, true},
        {{"qel", "--jsonx"}, false},
        {{"qel", "-j"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(u::json_requested_in(c.args), c.expected) << c.args.back();
}

TEST(Terminal, ColorDecisionWhenPiped) {
    // Unit tests run with standard output not a terminal.
    ScopedEnv env;
    // The three colour variables are removed and TERM gets an ordinary value, so each step below
    // changes the answer by itself.
    env.set("NO_COLOR", std::nullopt).set("CLICOLOR_FORCE", std::nullopt).set("TERM", "xterm").set("CLICOLOR", std::nullopt);
    EXPECT_FALSE(u::color_enabled());
    // Set but empty still forces colour. Only the 0 below switches the force off.
    env.set("CLICOLOR_FORCE", "");
    EXPECT_TRUE(u::color_enabled());
    env.set("CLICOLOR_FORCE", "0");
    EXPECT_FALSE(u::color_enabled());
    env.set("CLICOLOR_FORCE", "1").set("NO_COLOR", "1");
    EXPECT_FALSE(u::color_enabled());
    // An empty NO_COLOR counts as not set, and CLICOLOR_FORCE is still 1 from the step before.
    env.set("NO_COLOR", "").set("TERM", "dumb");
    EXPECT_TRUE(u::color_enabled());  // a forced colour beats TERM=dumb
}

// Text that is not a positive number gives the fallback of 80, and so do blanks around it or too
// many digits. A valid but small number is raised instead: 30 becomes 40, while 41 stays.
TEST(Terminal, WidthFromColumns) {
    struct Case {
        std::optional<std::string> columns;
        unsigned expected;
    } cases[] = {
        {"120", 120}, {"+120", 120}, {" 120", 80}, {"120 ", 80}, {"-5", 80}, {"0", 80},
        {"abc", 80},  {"", 80},      {"30", 40},   {"41", 41},   {std::nullopt, 80},
        {"99999999999999999999999", 80},
    };
    for (const auto& c : cases) {
        ScopedEnv env("COLUMNS", c.columns);
        EXPECT_EQ(u::terminal_width(80), c.expected) << c.columns.value_or("<unset>");
    }
}

TEST(Terminal, DisplayWidth) {
    EXPECT_EQ(u::display_width("\xe4\xb8\xad\xe6\x96\x87"), 4u);  // two CJK ideographs
    EXPECT_EQ(u::display_width("e\xcc\x81"), 2u);                 // combining accent takes a column
    EXPECT_EQ(u::display_width("a\tb"), 2u);
    EXPECT_EQ(u::display_width("\xe2\x98\x85"), 2u);              // star
    // The literal is split because the b would otherwise be read as another digit of the hex
    // escape.
    EXPECT_EQ(u::display_width("a\xe2\x80\x8b" "b"), 2u);         // zero-width space
    // Only the escape character itself has no width, and [1m counts as three columns. Text
    // therefore has to be measured before it is styled.
    EXPECT_EQ(u::display_width("\x1b[1m"), 3u);
}

TEST(Terminal, PadAndTruncate) {
    EXPECT_EQ(u::pad_to_width("\xe4\xb8\xad\xe6\x96\x87", 6), "\xe4\xb8\xad\xe6\x96\x87  ");
    // Padding never cuts: four columns of text stay whole in a width of three.
    EXPECT_EQ(u::pad_to_width("\xe4\xb8\xad\xe6\x96\x87", 3), "\xe4\xb8\xad\xe6\x96\x87");
    EXPECT_EQ(u::truncate_to_width("one\ntwo", 20), "one two");
    EXPECT_EQ(u::truncate_to_width("abcdefghij", 8), "abcde...");
    // The dots are kept whole even when they are wider than the limit.
    EXPECT_EQ(u::truncate_to_width("abc", 2), "...");
    // The text takes six columns. Five less three for the dots leaves two, which is room for one
    // ideograph.
    EXPECT_EQ(u::truncate_to_width("\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad", 5), "\xe4\xb8\xad...");
    EXPECT_EQ(u::truncate_one_line("abcdefghij", 8), "abcde...");
    EXPECT_EQ(u::truncate_one_line("abcdefghij", 10), "abcdefghij");
    EXPECT_EQ(u::truncate_one_line("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", 3), "...");
}
