/*
 * Pins the exact bytes of the styled terminal text, with colour on and off, and the decoding of
 * mailbox names in IMAP's modified UTF-7.
 */
#include "utils/styles.hpp"

#include <gtest/gtest.h>

#include "utils/imap_utf7.hpp"

namespace u = qel::utils;

TEST(Styles, ColourOnAndOff) {
    // Even empty text gets both the start and the reset sequence.
    EXPECT_EQ(u::style_dim(true, ""), "\x1b[2m\x1b[0m");
    EXPECT_EQ(u::style_badge(true, "X"), "\x1b[48;5;236;38;5;248mX\x1b[0m");
    EXPECT_EQ(u::style_bold(false, "X"), "X");
    EXPECT_EQ(u::style_bold(true, 42), "\x1b[1m42\x1b[0m");
    // The star and the section sign leave blanks when absent, so the result is five columns wide
    // in either state.
    EXPECT_EQ(u::status_markers(false, false, false, false), "\u25CF    ");
    EXPECT_EQ(u::status_markers(true, true, true, true), "\x1b[2m\u25CB\x1b[0m \x1b[1;33m\u2605\x1b[0m \x1b[2m\u00A7\x1b[0m");
    EXPECT_EQ(u::read_marker(true, false), "\x1b[36m\u25CF\x1b[0m");
    EXPECT_EQ(u::read_marker(false, true), "\u25CB");
}

// Between & and - stands base64 of UTF-16, with a comma in place of the slash: APw gives the bytes
// 00 FC, which is U+00FC. 2D0 gives D83D, half of a surrogate pair, so U+FFFD replaces it. A
// single A holds only six bits, too few for a unit.
TEST(ImapUtf7, Decoding) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"&-", "&"},
        {"Tom &- Jerry", "Tom & Jerry"},
        {"ends&", "ends&"},
        {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", "~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"&2D0-", "\xef\xbf\xbd"},           // unpaired high surrogate
        {"&abc,def", "&abc/def"},            // unclosed run
        {"&A-", "&A===-"},                   // cannot decode
        {"Entw&APw-rfe", "Entw\xc3\xbcrfe"},
        {"caf\xc3\xa9&-", "caf\xc3\xa9&"},   // raw non-ASCII kept
    };
    for (const auto& c : cases) EXPECT_EQ(u::decode_imap_utf7(c.in), c.out) << c.in;
}
