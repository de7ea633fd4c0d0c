#include "unicode/imap_utf7.hpp"

#include <gtest/gtest.h>

namespace u = qel::imap;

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

TEST(ImapUtf7, EncodingRoundTripsThroughTheDecoder) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"INBOX.Sent", "INBOX.Sent"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        {"INBOX.B\xc3\xbc\x63her", "INBOX.B&APw-cher"},
        {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\xf0\x9f\x93\xa7 Mail", "&2D3c5w- Mail"},  // a surrogate pair
        {"tab\there", "tab&AAk-here"},                // control characters are not printable ASCII
        {"caf\xe9", "caf\xe9"},                       // not UTF-8: unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::encode_imap_utf7(c.in), c.out) << c.in;
        if (c.in != "caf\xe9") {
            EXPECT_EQ(u::decode_imap_utf7(c.out), c.in) << c.out;
        }
    }
}

TEST(ImapUtf7, TypedNamesGoOnTheWireEncodedOnce) {
    struct Case {
        std::string typed;
        std::string wire;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"INBOX.B\xc3\xbc\x63her", "INBOX.B&APw-cher"},  // typed as shown
        {"INBOX.B&APw-cher", "INBOX.B&APw-cher"},        // already encoded: kept
        {"Tom &- Jerry", "Tom &- Jerry"},
        {"R&D", "R&-D"},            // a bare ampersand is text, not a run
        {"&AGE-", "&-AGE-"},        // a run spelling ASCII ("a") is not how a server writes it
        {"&2D0-", "&-2D0-"},        // a run that decodes to no character
        {"&APw", "&-APw"},          // an unterminated run
        {"line\r\nfeed", "line\r\nfeed"},  // left for the client to refuse
    };
    for (const auto& c : cases) EXPECT_EQ(u::imap_folder_wire_name(c.typed), c.wire) << c.typed;
    EXPECT_TRUE(u::is_imap_utf7("Entw&APw-rfe"));
    EXPECT_FALSE(u::is_imap_utf7("Entw\xc3\xbcrfe"));
}
