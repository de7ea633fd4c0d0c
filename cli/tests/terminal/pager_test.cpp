#include "terminal/pager.hpp"

#include <gtest/gtest.h>

namespace term = qel::terminal;

namespace {

std::string lines(int count, size_t width) {
    std::string out;
    for (int i = 0; i < count; ++i) out += std::string(width, 'x') + "\n";
    return out;
}

}  // namespace

TEST(Pager, RowCount) {
    EXPECT_EQ(term::count_output_rows(""), 0u);
    EXPECT_EQ(term::count_output_rows(lines(24, 80)), 24u);
    EXPECT_EQ(term::count_output_rows(lines(25, 80)), 25u);
    EXPECT_EQ(term::count_output_rows(std::string(2000, 'x')), 25u);
    EXPECT_EQ(term::count_output_rows(std::string(81, 'x') + "\n"), 2u);
    EXPECT_EQ(term::count_output_rows("\n\n"), 2u);             // empty lines take a row each
    EXPECT_EQ(term::count_output_rows("a\r\nb"), 2u);           // a final line without LF counts
    EXPECT_EQ(term::count_output_rows(std::string(80, 'x') + "\r\n"), 1u);  // CR is part of the line end
    // Characters, not bytes or columns: 80 "é" are one row, 81 two.
    std::string e80, e81;
    for (int i = 0; i < 80; ++i) e80 += "\xC3\xA9";
    e81 = e80 + "\xC3\xA9";
    EXPECT_EQ(term::count_output_rows(e80), 1u);
    EXPECT_EQ(term::count_output_rows(e81), 2u);
}

TEST(Pager, CommandFromSettings) {
    using V = std::vector<std::string>;
    using O = std::optional<std::string>;
    struct Case {
        O qel_pager, pager;
        std::optional<V> command;
    } cases[] = {
        {std::nullopt, std::nullopt, V{"less", "-FRX"}},
        {std::nullopt, O("less"), V{"less", "-FRX"}},
        {std::nullopt, O("less -S"), V{"less", "-S"}},
        {std::nullopt, O("more"), V{"more"}},
        {O("off"), O("more"), std::nullopt},
        {O("none"), std::nullopt, std::nullopt},
        {O("false"), std::nullopt, std::nullopt},
        {O("OFF"), std::nullopt, V{"OFF"}},
        {O(" off"), std::nullopt, V{"off"}},
        {O(""), O("more"), V{"less", "-FRX"}},
        {O("   "), O("more"), V{"less", "-FRX"}},
        {O("most  -s\t-w"), std::nullopt, V{"most", "-s", "-w"}},
        {O("'less' -R"), std::nullopt, V{"'less'", "-R"}},  // no shell: quotes are plain characters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(term::pager_command(c.qel_pager, c.pager), c.command)
            << c.qel_pager.value_or("<unset>") << " / " << c.pager.value_or("<unset>");
    }
}

TEST(Pager, CommandHeader) {
    const std::string help = "Lists accounts\n\nUsage: qel account list [OPTIONS] <NAME>\n\nOptions:\n  -h\n";
    EXPECT_EQ(term::add_command_header(help, false), "COMMAND: qel account list\n\n" + help);
    EXPECT_EQ(term::add_command_header(help, true), "\x1b[1mCOMMAND: qel account list\x1b[0m\n\n" + help);
    // Never twice, also when indented or bold.
    for (const std::string& has : std::vector<std::string>{std::string("COMMAND: qel\n\n") + help,
                                                           "  \nCOMMAND: x\nUsage: qel a\n",
                                                           "\x1b[1mCOMMAND: qel\x1b[0m\n\nUsage: qel b\n"}) {
        EXPECT_EQ(term::add_command_header(has, true), has);
    }
    // No usage line, or one with bracketed words only: unchanged.
    EXPECT_EQ(term::add_command_header("Options:\n  -h\n", false), "Options:\n  -h\n");
    EXPECT_EQ(term::add_command_header("Usage: [OPTIONS] <X>\n", false), "Usage: [OPTIONS] <X>\n");
    // The first usage line with a command counts; "usage:" in lower case does not.
    EXPECT_EQ(term::add_command_header("usage: nope\n  Usage: <A>\n   Usage:  qel   read <UID>\n", false),
              "COMMAND: qel read\n\nusage: nope\n  Usage: <A>\n   Usage:  qel   read <UID>\n");
}
