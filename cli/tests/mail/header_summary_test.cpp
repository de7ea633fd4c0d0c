/*
 * Checks how fetched header text and flags become the summary used for listings. Parsing returns a
 * plain summary and not a result that can fail, so missing or malformed input has to end in empty
 * fields. Several cases pin down encoded words: they are decoded before addresses are read, and
 * control characters in them must not reach the display fields. The last test runs the same
 * headers through the full message parser, so that both agree on the sender.
 */
#include "mail/header_summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/parse.hpp"

namespace m = qel::mail;

TEST(HeaderSummary, ReadsTheHeaderSection) {
    m::FetchedHeaders item;
    item.uid = 42;
    item.flags = {"\\Seen", "\\Flagged", "$Junk"};
    // To occurs twice and is joined with a comma, while References is folded over two lines and
    // read as one. Cc and Message-ID are present but blank, which counts the same as absent.
    item.header =
        "From: =?utf-8?q?Ren=C3=A9?= <Rene@X.org>\r\nTo: a@x\r\nTo: B <b@x>\r\nCc:\r\nSubject: Hi\r\n"
        "Date: Tue, 05 Mar 2024 10:00:00 +0100\r\nMessage-ID:  \r\nReferences: <1@x>\r\n <2@x>\r\n"
        "List-Unsubscribe: <mailto:u@x>\r\n\r\n";
    m::EmailSummary s = m::parse_header_summary(item);
    EXPECT_EQ(s.uid, 42u);
    EXPECT_TRUE(s.read);
    EXPECT_TRUE(s.starred);
    EXPECT_EQ(s.sender, "Ren\xc3\xa9 <Rene@X.org>");
    // The address is lowered for comparing, while the sender text above keeps the case it was sent
    // in.
    EXPECT_EQ(s.sender_email, "rene@x.org");
    EXPECT_EQ(s.to, "a@x, B <b@x>");
    EXPECT_EQ(s.cc, std::nullopt);
    EXPECT_EQ(s.subject, "Hi");
    // 10:00 at +0100 is 09:00 UTC.
    EXPECT_EQ(s.timestamp, 1709629200);
    EXPECT_EQ(s.message_id, std::nullopt);
    EXPECT_EQ(s.references, "<1@x> <2@x>");
    EXPECT_EQ(s.list_unsubscribe, "mailto:u@x");
    EXPECT_TRUE(s.is_newsletter);
    EXPECT_EQ(s.folder, std::nullopt);
    EXPECT_EQ(s.thread_id, std::nullopt);
}

TEST(HeaderSummary, FallsBackAndNeverFails) {
    m::FetchedHeaders body_only;
    // With header left unset, the header section is read from the start of the whole message
    // instead.
    body_only.whole_body = "Subject: from body\r\n\r\ntext";
    EXPECT_EQ(m::parse_header_summary(body_only).subject, "from body");

    m::FetchedHeaders empty;
    // Flags do not depend on the header text, so the read state survives even when there is
    // nothing to parse.
    empty.flags = {"\\Seen"};
    m::EmailSummary s = m::parse_header_summary(empty);
    EXPECT_EQ(s.uid, 0u);
    EXPECT_TRUE(s.read);
    EXPECT_EQ(s.subject, "");
    EXPECT_EQ(s.sender_email, "");
    EXPECT_EQ(s.timestamp, 0);
    EXPECT_FALSE(s.is_newsletter);

    m::FetchedHeaders broken;
    broken.uid = 3;
    // The first line begins with a blank, which marks a continuation, but there is no header
    // before it to continue. The Subject after it is not picked up either, and the result is an
    // empty field.
    broken.header = " overhanging\r\nSubject: x\r\n\r\n";
    EXPECT_EQ(m::parse_header_summary(broken).subject, "");
}

TEST(HeaderSummary, EncodedLineBreaksAreSpacesInDisplayFields) {
    // What the listing, sender and conversation views show and what their JSON carries.
    m::FetchedHeaders item;
    // Each control character turns into one blank: the line feed in the first name, the CR and LF
    // in the quoted one, and the escape character before "[31m" in the subject. The CR and LF that
    // end the second name leave no trace, since blanks there are trimmed.
    item.header = "From: =?utf-8?q?Ann=0AExample?= <ann@x>, =?utf-8?b?Qm9iDQo=?= <bob@x>\r\n"
                  "To: \"=?utf-8?q?Line=0D=0Afeed?=\" <c@x>\r\nSubject: =?utf-8?q?one=0Atwo=1B[31m?=\r\n\r\n";
    m::EmailSummary s = m::parse_header_summary(item);
    EXPECT_EQ(s.sender, "Ann Example <ann@x>, Bob <bob@x>");
    EXPECT_EQ(s.to, "\"Line  feed\" <c@x>");  // quoted: the two blanks read back
    EXPECT_EQ(s.subject, "one two [31m");
}

// A From header that is one encoded word is decoded before the address is read, in the summary
// (the cache's sender_email) as in the parsed message.
TEST(HeaderSummary, EncodedWordFromIsDecodedBeforeTheAddressIsRead) {
    // Where the decoded text contains an address, sender_email is that address in lower case. The
    // last row has none, so the decoded text itself is used and the field is not left empty.
    struct Case {
        std::string from;
        std::string sender;
        std::string sender_email;
    };
    const std::vector<Case> cases = {
        {"=?utf-8?b?Qm9iQEV4YW1wbGUuY29t?=", "Bob@Example.com", "bob@example.com"},
        {"=?UTF-8?B?Qm9iIFNtaXRoIDxCb2JARXhhbXBsZS5jb20+?=", "Bob Smith <Bob@Example.com>", "bob@example.com"},
        {"=?utf-8?q?bob=40example=2Ecom?=", "bob@example.com", "bob@example.com"},
        {"=?utf-8?q?Ren=C3=A9?= <rene@x.org>", "Ren\xc3\xa9 <rene@x.org>", "rene@x.org"},  // usual form unchanged
        {"=?utf-8?b?bm90IGFuIGFkZHJlc3M=?=", "not an address", "not an address"},  // decoded, nothing better
    };
    for (const auto& c : cases) {
        m::FetchedHeaders item;
        item.uid = 1;
        item.header = "From: " + c.from + "\r\nSubject: x\r\n\r\n";
        m::EmailSummary s = m::parse_header_summary(item);
        EXPECT_EQ(s.sender, c.sender) << c.from;
        EXPECT_EQ(s.sender_email, c.sender_email) << c.from;
        // The same header with a body added goes through the full parser, so a listing and an
        // opened message cannot show different senders.
        auto detail = m::parse_message(*item.header + "body\r\n", false);
        ASSERT_TRUE(detail.ok()) << c.from;
        EXPECT_EQ(detail->sender, c.sender) << c.from;
        EXPECT_EQ(detail->sender_email, c.sender_email) << c.from;
    }
}
