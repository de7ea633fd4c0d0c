#include "base/terminal_safe.hpp"

#include <gtest/gtest.h>

namespace term = qel::base;

TEST(TerminalSafe, ReplacesControls) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        term::TerminalSafeOptions options;
        std::string out;
    } cases[] = {
        {"plain text caf\xC3\xA9 \xE2\x98\x85", {}, "plain text caf\xC3\xA9 \xE2\x98\x85"},
        {"a\x1b[31mred", {}, "a" + r + "[31mred"},
        {"bell\x07", {}, "bell" + r},
        {"c1 \xC2\x9B" "2J", {}, "c1 " + r + "2J"},
        {"del\x7f", {}, "del" + r},
        {"tab\there", {}, "tab" + r + "here"},
        {"tab\there", {.keep_tab = true}, "tab\there"},
        {"a\r\nb\nc\rd", {.keep_newline = true}, "a\r\nb\nc" + r + "d"},
        {"a\nb", {}, "a" + r + "b"},
        {"bad \xFF byte", {}, "bad " + r + " byte"},
        {"kept " + r, {}, "kept " + r},
        {std::string("nul\0x", 5), {}, "nul" + r + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(term::sanitize_for_terminal(c.in, c.options), c.out) << c.in;
        EXPECT_EQ(term::is_terminal_safe(c.in, c.options), c.in == c.out) << c.in;
    }
}
