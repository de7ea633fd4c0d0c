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

// A bidi embedding, override or isolate a text leaves open is closed at the end of each line and
// of the text, so it never reorders what is printed after it; balanced ones and marks stay.
TEST(TerminalSafe, ClosesBidiControlsAtTheEndOfTheirField) {
    const std::string rlo = "\u202E", pdf = "\u202C", rli = "\u2067", pdi = "\u2069", rlm = "\u200F", lre = "\u202A";
    struct Case {
        std::string in;
        term::TerminalSafeOptions options;
        std::string out;
    } cases[] = {
        {"evil" + rlo + "fdp.exe", {}, "evil" + rlo + "fdp.exe" + pdf},
        {"a" + rlo + "b" + pdf + "c", {}, "a" + rlo + "b" + pdf + "c"},
        {"a" + rlo + rli + "b", {}, "a" + rlo + rli + "b" + pdi + pdf},
        // A PDI closes its isolate and the embeddings opened inside it; a PDF cannot close across it.
        {rli + rlo + "x" + pdi + "y", {}, rli + rlo + "x" + pdi + "y"},
        {rlo + rli + "x" + pdf + "y", {}, rlo + rli + "x" + pdf + "y" + pdi + pdf},
        {"one" + rlo + "\ntwo", {.keep_newline = true}, "one" + rlo + pdf + "\ntwo"},
        {"one" + rlo + "\r\ntwo", {.keep_newline = true}, "one" + rlo + pdf + "\r\ntwo"},
        {"mark" + rlm + " stays", {}, "mark" + rlm + " stays"},
        {"stray" + pdf + pdi, {}, "stray" + pdf + pdi},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(term::sanitize_for_terminal(c.in, c.options), c.out) << c.in;
        EXPECT_EQ(term::is_terminal_safe(c.in, c.options), c.in == c.out) << c.in;
    }
    // Read piece by piece: what a later piece closes is closed.
    term::OpenBidiControls open;
    open.read("x" + rlo + "y" + rli);
    open.read("z" + pdi + lre);
    std::string field;
    open.close(field);
    EXPECT_EQ(field, pdf + pdf);
    EXPECT_TRUE(open.empty());
    EXPECT_EQ(term::escape_bidi_controls_in_url("https://a.example/" + rlo + "gpj.exe?" + rlm + "\u061C\u2066"),
              "https://a.example/%E2%80%AEgpj.exe?%E2%80%8F%D8%9C%E2%81%A6");
    EXPECT_EQ(term::escape_bidi_controls_in_url("https://a.example/caf\u00e9"), "https://a.example/caf\u00e9");
}
