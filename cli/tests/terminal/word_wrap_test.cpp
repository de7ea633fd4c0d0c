/*
 * Pins the exact output of the line wrappers and of the column fitter, mostly through tables of
 * input, width and expected text. wrap_line takes one line and the prefix for its continuation
 * lines; the column, mail and message wrappers take several lines and find the continuation's
 * indent from each line's own content. Widths are terminal columns: a wide character counts two,
 * an escape sequence none.
 */
#include "terminal/word_wrap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/column_fit.hpp"

namespace term = qel::terminal;

namespace {

// Splits at line feeds and keeps empty lines: a text that ends in a line feed gives an empty last
// line, and an empty text gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

}  // namespace

TEST(WordWrap, BreaksAtBlanksWithinTheWidth) {
    struct Case {
        const char* name;
        std::string line;
        unsigned width;
        std::string prefix;
        std::string expected;
    } cases[] = {
        {"fits", "short line", 20, "", "short line"},
        {"words", "the quick brown fox jumps over", 10, "", "the quick\nbrown fox\njumps over"},
        {"blanks at a break are dropped", "aaaa     bbbb", 6, "", "aaaa\nbbbb"},
        {"indentation stays, prefix follows", "  one two three four", 12, "  ", "  one two\n  three four"},
        {"hanging indent", "To:      a@x.example, b@x.example, c@x.example", 30, "         ",
         "To:      a@x.example,\n         b@x.example,\n         c@x.example"},
        {"long word broken between characters", "abcdefghijkl", 5, "", "abcde\nfghij\nkl"},
        {"long word broken after a comma", "{\"a\":1,\"bb\":2,\"ccc\":3}", 12, "", "{\"a\":1,\n\"bb\":2,\n\"ccc\":3}"},
        {"a URL stays whole on a line of its own", "read this: https://example.com/a/very/long/path now", 38, "",
         "read this:\nhttps://example.com/a/very/long/path\nnow"},
        {"a bracketed URL too", "Link [https://x.example/abcdefghij]", 32, "", "Link\n[https://x.example/abcdefghij]"},
        {"a URL longer than a line breaks after its separators", "https://x.example/aaaa/bbbb?c=1&d=2", 16, "",
         "https://\nx.example/aaaa/\nbbbb?c=1&d=2"},
        {"a path too", "saved to /tmp/some/long/path/file.txt now", 30, "", "saved to\n/tmp/some/long/path/file.txt\nnow"},
        {"wide characters count two columns", "\u65e5\u672c\u8a9e \u65e5\u672c\u8a9e", 8, "",
         "\u65e5\u672c\u8a9e\n\u65e5\u672c\u8a9e"},
        {"a wide character is never split", "\u65e5\u672c\u8a9e\u65e5\u672c", 5, "", "\u65e5\u672c\n\u8a9e\u65e5\n\u672c"},
        {"TAB reaches the next stop", "a\tbbbbbbb c", 16, "", "a\tbbbbbbb\nc"},
        {"too wide a prefix is left out", "aaa bbb ccc", 8, "     ", "aaa bbb\nccc"},
        {"trailing blanks past the edge go", "abc      ", 5, "", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(term::wrap_line(c.line, c.width, c.prefix), c.expected) << c.name;
    }
}

// The underline is on at the first break, so that line ends with a reset and the next one writes
// its plain prefix before turning the underline on again. By the second break the style has ended,
// so nothing is opened before "done".
TEST(WordWrap, StylesAreClosedAtABreakAndOpenedAgain) {
    const std::string line = "> see \x1b[4mthe link text here\x1b[0m done";
    const std::string wrapped = term::wrap_line(line, 14, "> ");
    EXPECT_EQ(wrapped, "> see \x1b[4mthe link\x1b[0m\n> \x1b[4mtext here\x1b[0m\n> done");
    for (const auto& l : lines_of(wrapped)) EXPECT_LE(term::visible_width(l), 14u) << l;
}

// The continuation indent depends on the line: the option's text starts at column 21, the text
// after "# " at column 18, and a line with a single column goes on under its own indentation. The
// JSON line is 51 columns wide, one too many, and breaks after its comma.
TEST(WordWrap, ColumnTextHangsUnderItsSecondColumn) {
    const std::string help =
        "Options:\n"
        "  -O, --offline      Execute purely against local offline cache without network calls\n"
        "  qel list -n 5 # List the latest five emails of the inbox folder\n"
        "          Filter conversations involving a specific participant\n"
        "    [{\"subject\":\"Project Status Update\",\"count\":4}]\n";
    EXPECT_EQ(term::wrap_column_text(help, 50),
              "Options:\n"
              "  -O, --offline      Execute purely against local\n"
              "                     offline cache without network\n"
              "                     calls\n"
              "  qel list -n 5 # List the latest five emails of\n"
              "                  the inbox folder\n"
              "          Filter conversations involving a\n"
              "          specific participant\n"
              "    [{\"subject\":\"Project Status Update\",\n"
              "    \"count\":4}]\n");
}

// Quote marks are repeated, since a continuation without them would read as the writer's own text,
// and they leave 16 of the 20 columns. List marks are replaced by blanks of the same width: two
// for "- ", four for "12. ".
TEST(WordWrap, MailTextKeepsQuoteMarksAndListIndents) {
    const std::string body =
        "> > a quoted line that is rather long\n"
        "- a list item that goes on\n"
        "12. numbered item that goes on\n"
        "plain";
    EXPECT_EQ(term::wrap_mail_text(body, 20),
              "> > a quoted line\n"
              "> > that is rather\n"
              "> > long\n"
              "- a list item that\n"
              "  goes on\n"
              "12. numbered item\n"
              "    that goes on\n"
              "plain");
}

// The command after the colon is 38 columns wide: it fits a line of 40, but not behind "account:
// ", so it moves down whole. The backquoted command needs 40 columns where there are 20, so it is
// broken at its blanks like other text.
TEST(WordWrap, MessagesBreakAtBlanksAndKeepTheirCommandsWhole) {
    struct Case {
        const char* name;
        const char* text;
        unsigned width;
        const char* expected;
    };
    const Case cases[] = {
        {"fits", "short\nlines", 20, "short\nlines"},
        {"a command after a colon, to the line's end",
         "To store a new password for this account: qel account edit work --password-stdin", 40,
         "To store a new password for this\naccount:\nqel account edit work --password-stdin"},
        {"a quoted command with its comma", "remove bodies with 'qel storage prune-bodies --older-than 90d', or move",
         50, "remove bodies with\n'qel storage prune-bodies --older-than 90d', or\nmove"},
        {"a quoted command longer than a line is words again", "run `qel account edit work --password-stdin` now",
         20, "run `qel account\nedit work\n--password-stdin`\nnow"},
        {"apostrophes open nothing", "the account's name is what it's called", 20,
         "the account's name\nis what it's called"},
        {"continuation under the indentation", "  [x] IMAP: a long message here", 20, "  [x] IMAP: a long\n  message here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(term::wrap_message(c.text, c.width), c.expected) << c.name;
    }
}

// Each pair is the wanted width and the floor; equal numbers make a column fixed. For a room of
// 50, 12 columns must go: 28 first gives 4 to meet 24, then both give 4 more and end at 20. For a
// room of 20 the floors alone add up to 26, so the result may be wider than the room.
TEST(ColumnFit, FlexibleColumnsShrinkWidestFirst) {
    struct Case {
        const char* name;
        std::vector<term::ColumnWidth> columns;
        unsigned room;
        std::vector<unsigned> expected;
    } cases[] = {
        {"fits", {{10, 10}, {28, 8}, {24, 8}}, 62, {10, 28, 24}},
        {"widest gives first", {{10, 10}, {28, 8}, {24, 8}}, 59, {10, 25, 24}},
        {"then both equally", {{10, 10}, {28, 8}, {24, 8}}, 50, {10, 20, 20}},
        {"never below floors; fixed never shrink", {{10, 10}, {28, 8}, {24, 8}}, 20, {10, 8, 8}},
    };
    for (const auto& c : cases) EXPECT_EQ(term::fit_column_widths(c.columns, c.room), c.expected) << c.name;
}
