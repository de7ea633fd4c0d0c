/*
 * Feeds literal server bytes to the IMAP response reader and checks the parsed fields or the kind
 * of error. The bytes come from an in-memory transport that hands over at most seven at a time, so
 * lines, atoms and literals are regularly split between reads. Two helpers each read a single
 * response through a new reader, one expecting success and the other failure. The last test keeps
 * one reader over several responses, to show that bytes read ahead are not lost.
 */
#include "mail/imap/response.hpp"

#include <gtest/gtest.h>

#include "mail/imap/scripted_transport.hpp"

using namespace qel::imap;
using qel::test::ScriptedTransport;

namespace {

// EXPECT is used because ASSERT does not compile in a function that returns a value. After a
// failed read the test therefore goes on with whatever the response holds.
Response parse_one(const std::string& bytes) {
    ScriptedTransport t(bytes);
    ResponseReader reader(t, 16);
    Response r;
    ImapError e;
    EXPECT_TRUE(reader.read(r, e)) << describe_imap_error(e);
    return r;
}

ImapError parse_error(const std::string& bytes, ReaderLimits limits = {}) {
    ScriptedTransport t(bytes);
    ResponseReader reader(t, 16, limits);
    Response r;
    ImapError e;
    EXPECT_FALSE(reader.read(r, e));
    return e;
}

}  // namespace

TEST(ImapResponse, StatusAndContinuationLines) {
    auto r = parse_one("* OK [CAPABILITY IMAP4rev1 LITERAL+] Dovecot ready.\r\n");
    EXPECT_EQ(r.kind, Response::Kind::Untagged);
    EXPECT_EQ(r.status, "OK");
    EXPECT_EQ(r.code, "CAPABILITY IMAP4rev1 LITERAL+");
    EXPECT_EQ(r.text, "Dovecot ready.");

    // The status arrives in lower case and is expected as "NO", so code that compares it need not
    // care about the server's spelling.
    r = parse_one("A0001 no [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    EXPECT_EQ(r.kind, Response::Kind::Tagged);
    EXPECT_EQ(r.tag, "A0001");
    EXPECT_EQ(r.status, "NO");
    EXPECT_EQ(r.text, "Authentication failed.");

    r = parse_one("+ \r\n");
    EXPECT_EQ(r.kind, Response::Kind::Continuation);
    EXPECT_EQ(r.text, "");
    r = parse_one("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
    EXPECT_EQ(r.text, "eyJzdGF0dXMiOiI0MDEifQ==");

    r = parse_one("* 23 EXISTS\r\n");
    EXPECT_EQ(r.number, 23u);
    EXPECT_EQ(r.keyword, "EXISTS");

    r = parse_one("* BYE Logging out\r\n");
    EXPECT_EQ(r.status, "BYE");
    // The quote and the parenthesis are never closed. For an unknown keyword the rest of the line
    // is kept as raw text, so this must not count as a syntax error.
    r = parse_one("* XUNKNOWN free \"text ( with junk\r\n");
    EXPECT_EQ(r.keyword, "XUNKNOWN");
    EXPECT_EQ(r.text, "free \"text ( with junk");
}

TEST(ImapResponse, FetchWithLiteralsSectionsAndNil) {
    auto r = parse_one(
        "* 12 FETCH (UID 4827 FLAGS (\\Seen \\Flagged) BODY[HEADER.FIELDS (FROM TO)] {11}\r\nFrom: a\r\n\r\n"
        " BODY[]<0> NIL INTERNALDATE \"17-Jul-1996 02:44:25 -0700\")\r\n");
    EXPECT_EQ(r.number, 12u);
    EXPECT_EQ(r.keyword, "FETCH");
    ASSERT_EQ(r.data.size(), 1u);
    const auto& items = r.data[0].items;
    // Names and values lie side by side in one flat list: five pairs make ten items, with names at
    // even positions and values at odd ones.
    ASSERT_EQ(items.size(), 10u);
    EXPECT_TRUE(items[0].is_atom("uid"));
    EXPECT_EQ(items[1].as_u32(), 4827u);
    EXPECT_EQ(items[3].items.size(), 2u);
    // The space and the parentheses within the square brackets belong to the name and must not
    // split it.
    EXPECT_EQ(items[4].text, "BODY[HEADER.FIELDS (FROM TO)]");
    // The literal is exactly 11 bytes: seven for "From: a" and four for the two line ends. Parsing
    // goes on in the same response right behind it.
    EXPECT_EQ(items[5].text, "From: a\r\n\r\n");
    EXPECT_EQ(items[6].text, "BODY[]<0>");
    EXPECT_TRUE(items[7].is_nil());
}

TEST(ImapResponse, ListAndSearchData) {
    auto r = parse_one("* LIST (\\HasNoChildren \\Trash) \"/\" \"Deleted \\\"Items\\\"\"\r\n");
    ASSERT_EQ(r.data.size(), 3u);
    EXPECT_EQ(r.data[0].items[1].text, "\\Trash");
    EXPECT_EQ(r.data[1].text, "/");
    EXPECT_EQ(r.data[2].text, "Deleted \"Items\"");
    // The five bytes are A&-B) with the parenthesis, which in a literal is plain data. The
    // modified UTF-7 sequence &- is left undecoded here.
    r = parse_one("* LIST () NIL {5}\r\nA&-B)\r\n");
    EXPECT_TRUE(r.data[1].is_nil());
    EXPECT_EQ(r.data[2].text, "A&-B)");
    r = parse_one("* SEARCH 2 84 882\r\n");
    ASSERT_EQ(r.data.size(), 3u);
    EXPECT_EQ(r.data[2].as_u32(), 882u);
    // A search without hits is a valid response with no data, not an error.
    r = parse_one("* SEARCH\r\n");
    EXPECT_TRUE(r.data.empty());
}

TEST(ImapResponse, MalformedInputIsAnErrorNotACrash) {
    EXPECT_EQ(parse_error("").kind, ImapErrorKind::ConnectionLost);
    // Ten bytes are announced but the input ends after three, so this is a lost connection and not
    // a syntax error.
    EXPECT_EQ(parse_error("* 1 FETCH (UID 1 BODY[] {10}\r\nabc").kind, ImapErrorKind::ConnectionLost);
    auto e = parse_error("garbage\r\n");
    EXPECT_EQ(e.kind, ImapErrorKind::ParseInvalidStatus);
    EXPECT_EQ(e.detail, "garbage\r\n");
    EXPECT_EQ(parse_error("A1 WHAT is this\r\n").kind, ImapErrorKind::ParseInvalidStatus);
    EXPECT_EQ(parse_error("* 1 FETCH (UID 1\r\n").kind, ImapErrorKind::ParseUnexpected);
    // The number is above 4294967295, the largest that fits 32 bits, and must be refused instead
    // of wrapping round.
    EXPECT_EQ(parse_error("* 99999999999 EXISTS\r\n").kind, ImapErrorKind::ParseUnexpected);
    EXPECT_EQ(parse_error("* 1 FETCH (BODY[] {999999999999999}\r\n").kind, ImapErrorKind::ParseUnexpected);
    EXPECT_EQ(parse_error("* 1 FETCH " + std::string(100, '(') + "\r\n").kind, ImapErrorKind::ParseUnexpected);
    ReaderLimits small;
    small.max_line = 64;
    small.max_literal = 8;
    EXPECT_EQ(parse_error("* SEARCH " + std::string(100, '1') + "\r\n", small).kind, ImapErrorKind::ParseUnexpected);
    // One byte above the literal limit of 8. The line is short and the data complete, so only that
    // limit can cause the error.
    EXPECT_EQ(parse_error("* 1 FETCH (BODY[] {9}\r\n123456789)\r\n", small).kind, ImapErrorKind::ParseUnexpected);
}

// The second chunk of seven bytes already holds the "* " of the next response, so the reader has
// to keep what it has not used. The same Response is filled again each time.
TEST(ImapResponse, ResponsesFollowOneAnother) {
    ScriptedTransport t("* 3 EXISTS\r\n* 1 RECENT\r\nA1 OK done\r\n");
    ResponseReader reader(t);
    Response r;
    ImapError e;
    ASSERT_TRUE(reader.read(r, e));
    EXPECT_EQ(r.keyword, "EXISTS");
    ASSERT_TRUE(reader.read(r, e));
    EXPECT_EQ(r.keyword, "RECENT");
    ASSERT_TRUE(reader.read(r, e));
    EXPECT_EQ(r.tag, "A1");
    EXPECT_FALSE(reader.read(r, e));
    EXPECT_EQ(e.kind, ImapErrorKind::ConnectionLost);
}
