#include "terminal/terminal.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using qel::test::ScopedEnv;
namespace term = qel::terminal;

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
    for (const auto& c : cases) EXPECT_EQ(term::json_requested_in(c.args), c.expected) << c.args.back();
}

TEST(Terminal, ColorDecisionWhenPiped) {
    // Unit tests run with standard output not a terminal.
    ScopedEnv env;
    env.set("NO_COLOR", std::nullopt).set("CLICOLOR_FORCE", std::nullopt).set("TERM", "xterm").set("CLICOLOR", std::nullopt);
    EXPECT_FALSE(term::color_enabled());
    env.set("CLICOLOR_FORCE", "");
    EXPECT_TRUE(term::color_enabled());
    env.set("CLICOLOR_FORCE", "0");
    EXPECT_FALSE(term::color_enabled());
    env.set("CLICOLOR_FORCE", "1").set("NO_COLOR", "1");
    EXPECT_FALSE(term::color_enabled());
    env.set("NO_COLOR", "").set("TERM", "dumb");
    EXPECT_TRUE(term::color_enabled());  // a forced colour beats TERM=dumb
}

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
        EXPECT_EQ(term::terminal_width(80), c.expected) << c.columns.value_or("<unset>");
    }
}

TEST(Terminal, DisplayWidth) {
    struct Case {
        const char* text;
        unsigned width;
    } cases[] = {
        {"\xe4\xb8\xad\xe6\x96\x87", 4},  // two CJK ideographs
        {"e\xcc\x81", 2},                 // combining accent takes a column
        {"a\tb", 2},
        {"a\xe2\x80\x8b" "b", 2},         // zero-width space
        {"\x1b[1m", 3},
        // Neither East Asian wide nor emoji shown as pictures: one column each, as glibc's
        // wcwidth and terminals have them.
        {"\u2605", 1},   // star
        {"\u25CB", 1},   // white circle
        {"\u25CF", 1},   // black circle
        {"\u00A7", 1},   // section sign
        {"\u2764", 1},   // heavy black heart: an emoji, but shown as text by default
        {"\u2764\uFE0F", 1},
        // East_Asian_Width W or F, or Emoji_Presentation: two columns.
        {"\U0001F4F0", 2},  // newspaper
        {"\u231A", 2},      // watch
        {"\u2614", 2},      // umbrella with rain drops
        {"\uFF21", 2},      // fullwidth A
        {"\U0001F1E9\U0001F1EA", 4},  // regional indicators
        {"\U00020000", 2},  // CJK extension B
        {"\u30A2\u30A4", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(term::display_width(c.text), c.width) << c.text;
}

TEST(Terminal, PadAndTruncate) {
    EXPECT_EQ(term::pad_to_width("\xe4\xb8\xad\xe6\x96\x87", 6), "\xe4\xb8\xad\xe6\x96\x87  ");
    EXPECT_EQ(term::pad_to_width("\xe4\xb8\xad\xe6\x96\x87", 3), "\xe4\xb8\xad\xe6\x96\x87");
    EXPECT_EQ(term::truncate_to_width("one\ntwo", 20), "one two");
    EXPECT_EQ(term::truncate_to_width("abcdefghij", 8), "abcde...");
    EXPECT_EQ(term::truncate_to_width("abc", 2), "...");
    EXPECT_EQ(term::truncate_to_width("\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad", 5), "\xe4\xb8\xad...");
    EXPECT_EQ(term::truncate_one_line("abcdefghij", 8), "abcde...");
    EXPECT_EQ(term::truncate_one_line("abcdefghij", 10), "abcdefghij");
    EXPECT_EQ(term::truncate_one_line("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", 3), "...");
}
