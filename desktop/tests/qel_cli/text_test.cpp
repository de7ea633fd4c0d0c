#include "qel_cli/text.hpp"

#include <gtest/gtest.h>

namespace nuvra::qel_cli {
namespace {

TEST(StripAnsi, RemovesExactlyTheEscapeSequences) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\x1B[1;31mError\x1B[0m", "Error"},
        {"a\x1BMb", "ab"},              // ESC + one character from '@' to '_'
        {"a\x1B" "mb", "a\x1B" "mb"},   // ESC + lower-case letter stays
        {"end\x1B", "end\x1B"},         // ESC at the very end stays
        {"x\x1B[12;3 q y", "x y"},      // parameters, an intermediate byte, final byte
        {"x\x1B[12", "x\x1B[12"},       // unfinished sequence stays
        {"\x1B[\x1B[0m", "\x1B["},      // the second ESC starts the match; the first stays
        {"plain text", "plain text"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

TEST(QuoteDisplayArg, QuotesOnlyWhenNeeded) {
    EXPECT_EQ(quote_display_arg(""), "");
    EXPECT_EQ(quote_display_arg("INBOX"), "INBOX");
    EXPECT_EQ(quote_display_arg("Sent Items"), "\"Sent Items\"");
    EXPECT_EQ(quote_display_arg("a\tb"), "\"a\tb\"");
    EXPECT_EQ(quote_display_arg("[Gmail]"), "\"[Gmail]\"");
    EXPECT_EQ(quote_display_arg("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(quote_display_arg("a\\b"), "a\\b");
}

TEST(ParseVersion, FirstTripleAnywhere) {
    using V = VersionTriple;
    EXPECT_EQ(parse_version("release 10.2.3-beta"), (V{10, 2, 3}));
    EXPECT_EQ(parse_version("1.2.3.4"), (V{1, 2, 3}));
    EXPECT_EQ(parse_version("qel 0.6.2 (abc 2026-01-01)"), (V{0, 6, 2}));
    EXPECT_EQ(parse_version("v1.2 then 3.4.5"), (V{3, 4, 5}));
    EXPECT_FALSE(parse_version("1.2"));
    EXPECT_FALSE(parse_version(""));
    EXPECT_FALSE(parse_version("4294967296.1.1"));
    // A non-ASCII digit matches the digit class but does not convert; later runs are not tried.
    EXPECT_FALSE(parse_version("\xD9\xA1.2.3 and 4.5.6"));
}

TEST(DecodeUtf8Lossy, ReplacesInvalidSequences) {
    EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated three-byte sequence is one replacement character.
    EXPECT_EQ(utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Trim, UnicodeWhiteSpace) {
    EXPECT_EQ(trim(" \t\n work \r\n"), "work");
    EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8"), "x y");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace nuvra::qel_cli
