/*
 * Checks how search criteria become an IMAP UID SEARCH and how the replies become mail records.
 * The first test covers the text helpers; the others run search_imap_folder against a scripted
 * server and compare the bytes sent. A search selects the folder, may scan headers for the
 * addresses behind a name, sends one combined search and fetches the newest hits. Scripted replies
 * must follow that order, with tags that match the client's count from A0001.
 */
#include "mail/search/imap_search.hpp"

#include <gtest/gtest.h>

#include "mail/imap/scripted_transport.hpp"

using namespace qel::search;
using qel::mail::SearchCriteria;
using qel::imap::Client;
using qel::test::ScriptedTransport;

namespace {

// The transport keeps a pointer to written, which is therefore declared before client: members are
// built in this order and destroyed in reverse. A Session must also stay where it was made,
// because the pointer would not follow a move.
struct Session {
    std::string written;
    Client client;
    explicit Session(std::string server) : client(std::make_unique<ScriptedTransport>(std::move(server), &written)) {}
};

// Answers the SELECT that opens a folder search and uses up tag A0001, so replies appended to it
// go on with A0002.
const std::string kSelected = "* 3 EXISTS\r\nA0001 OK [READ-WRITE] selected\r\n";

std::string literal(const std::string& text) { return "{" + std::to_string(text.size()) + "}\r\n" + text; }

SearchKey key(const char* name, const char* value) { return quote_search_criterion(name, value); }

}  // namespace

TEST(ImapSearchText, OrNestingQuotingDatesAndSizes) {
    EXPECT_EQ(join_or_criteria({}).text(), "");
    EXPECT_EQ(join_or_criteria({key("TO", "a")}).text(), "TO \"a\"");
    // OR in IMAP takes exactly two keys, so four keys need three ORs, nested to the left. A single
    // key stands without one.
    EXPECT_EQ(join_or_criteria({key("A", "1"), key("B", "2"), key("C", "3"), key("D", "4")}).text(),
              "OR (OR (OR A \"1\" B \"2\") C \"3\") D \"4\"");
    EXPECT_EQ(key("SUBJECT", "  say \"hi\" to C:\\dir  ").text(), "SUBJECT \"say \\\"hi\\\" to C:\\\\dir\"");

    // The whole string has to be a date: month 13 or a trailing "x" gives none. A one-digit day is
    // padded to two.
    struct DateCase {
        const char* in;
        std::optional<std::string> out;
    } dates[] = {{"2024-03-05", "05-Mar-2024"}, {" 2024/03/05 ", "05-Mar-2024"}, {"05-Mar-2024", "05-Mar-2024"},
                 {"5-mar-2024", "05-Mar-2024"},  {"yesterday", std::nullopt},    {"2024-13-01", std::nullopt},
                 {"2024-03-05x", std::nullopt}};
    for (const auto& c : dates) EXPECT_EQ(format_imap_date(c.in), c.out) << c.in;
    // The day stays 5 March at 23:30 UTC; converting to a zone east of UTC could turn it into the
    // 6th.
    EXPECT_EQ(imap_search_date("Tue, 05 Mar 2024 23:30:00 +0000"), "05-Mar-2024");
    EXPECT_EQ(imap_search_date("yesterday"), std::nullopt);

    // Units are powers of 1024, so "500KB" is 500 * 1024 = 512000. Fractions, a minus sign, a unit
    // without digits and a number beyond 64 bits give no size.
    struct SizeCase {
        const char* in;
        std::optional<uint64_t> out;
    } sizes[] = {{"5m", 5ull << 20}, {"1g", 1ull << 30}, {"100", 100},       {"500KB", 512000},
                 {"+2 k", 2048},    {"10b", 10},         {"1.5M", std::nullopt}, {"-5", std::nullopt},
                 {"", std::nullopt}, {"MB", std::nullopt}, {"99999999999999999999", std::nullopt}};
    for (const auto& c : sizes) EXPECT_EQ(parse_larger_size(c.in), c.out) << c.in;
}

TEST(ImapFolderSearch, KeysInFixedOrderThenNewestHeaders) {
    SearchCriteria c;
    c.query = "q";
    c.sender = "x@y.org";
    c.recipient = "r@y.org";
    c.participant = "example.org";  // a domain: no scans
    c.to = "t";
    c.cc = "cc";
    c.bcc = "bb";
    c.subject = " a\"b\\c ";
    c.body = "b";
    c.content = "c";
    c.unread = true;
    c.starred = true;
    c.since = "2024/03/05";
    c.before = "2024-04-01";
    c.larger = "5m";
    const std::string header3 = "From: Ann <ann@x.org>\r\nSubject: three\r\n\r\n";
    const std::string header2 = "From: bob@x.org\r\nSubject: two\r\n\r\n";
    // The UIDs arrive as 3 1 2 and the limit is 2, so just 3 and 2 are fetched. The FETCH replies
    // come in ascending order, yet the records must be newest first.
    Session s(kSelected + "* SEARCH 3 1 2\r\nA0002 OK done\r\n" +
              "* 5 FETCH (FLAGS (\\Seen))\r\n"  // unsolicited: not a result
              "* 2 FETCH (UID 2 FLAGS (\\Flagged) BODY[HEADER] " + literal(header2) + ")\r\n" +
              "* 3 FETCH (UID 3 FLAGS (\\Seen) BODY[HEADER] " + literal(header3) + ")\r\nA0003 OK done\r\n");
    auto found = search_imap_folder(s.client, "INBOX", true, c, 2);
    ASSERT_TRUE(found.ok()) << found.error();
    // Keys side by side are joined by AND, so each OR group is one condition of the whole. Flags,
    // dates and size precede the text keys, whatever order the criteria were set in.
    EXPECT_EQ(s.written,
              "A0001 SELECT \"INBOX\"\r\n"
              "A0002 UID SEARCH UNSEEN FLAGGED SINCE 05-Mar-2024 BEFORE 01-Apr-2024 LARGER 5242880 "
              "SUBJECT \"a\\\"b\\\\c\" BODY \"b\" OR SUBJECT \"c\" BODY \"c\" TO \"t\" CC \"cc\" BCC \"bb\" "
              "FROM \"x@y.org\" OR (OR TO \"r@y.org\" CC \"r@y.org\") BCC \"r@y.org\" "
              "OR (OR (OR FROM \"example.org\" TO \"example.org\") CC \"example.org\") BCC \"example.org\" "
              "OR (OR (OR (OR SUBJECT \"q\" FROM \"q\") TO \"q\") CC \"q\") BODY \"q\"\r\n"
              "A0003 UID FETCH 3,2 (UID FLAGS BODY.PEEK[HEADER])\r\n");
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].uid, 3u);
    EXPECT_TRUE((*found)[0].read);
    EXPECT_EQ((*found)[0].subject, "three");
    EXPECT_EQ((*found)[0].folder, "INBOX");
    EXPECT_EQ((*found)[1].uid, 2u);
    EXPECT_TRUE((*found)[1].starred);
}

// A name given as sender should also find mail from that person's address where the name is
// missing. A scan searches for the name, reads the From headers it hits and adds each address
// whose display name matches, in lower case, to the real search.
TEST(ImapFolderSearch, NameTermsAreWidenedByHeaderScans) {
    SearchCriteria c;
    c.unread = true;
    c.sender = "alice";
    const std::string from_alice = "From: \"Alice Smith\" <ALICE.S@Corp.example>\r\n\r\n";
    const std::string from_bob = "From: bob@x.org\r\n\r\n";
    Session s(kSelected + "* SEARCH 7 9\r\nA0002 OK\r\n" +
              "* 1 FETCH (UID 9 BODY[HEADER.FIELDS (FROM)] " + literal(from_alice) + ")\r\n" +
              "* 2 FETCH (UID 7 BODY[HEADER.FIELDS (FROM)] " + literal(from_bob) + ")\r\nA0003 OK\r\n" +
              "* SEARCH\r\nA0004 OK\r\n");
    auto found = search_imap_folder(s.client, "INBOX", true, c, 10);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_TRUE(found->empty());
    // The scan leaves UNSEEN out, so read mail can supply addresses too; the flag returns in the
    // final search. UID 7 is from an address without the name and adds no key.
    EXPECT_EQ(s.written,
              "A0001 SELECT \"INBOX\"\r\n"
              "A0002 UID SEARCH FROM \"alice\"\r\n"
              "A0003 UID FETCH 9,7 (BODY.PEEK[HEADER.FIELDS (FROM)])\r\n"
              "A0004 UID SEARCH UNSEEN OR FROM \"alice\" FROM \"alice.s@corp.example\"\r\n");

    // A refused scan leaves the plain keys; the recipient scan searches To, Cc and Bcc.
    SearchCriteria r;
    r.recipient = "Team";
    Session refused(kSelected + "A0002 NO not now\r\n* SEARCH\r\nA0003 OK\r\n");
    ASSERT_TRUE(search_imap_folder(refused.client, "INBOX", true, r, 10).ok());
    EXPECT_EQ(refused.written,
              "A0001 SELECT \"INBOX\"\r\n"
              "A0002 UID SEARCH OR (TO \"Team\") (OR (CC \"Team\") (BCC \"Team\"))\r\n"
              "A0003 UID SEARCH OR (OR TO \"Team\" CC \"Team\") BCC \"Team\"\r\n");

    const std::string recipients =
        "To: Dev Team <dev@corp.example>, plain-team@corp.example\r\nCc: Ops: \"Team Ops\" <ops@corp.example>;\r\n\r\n";
    Session scanned(kSelected + "* SEARCH 4\r\nA0002 OK\r\n" + "* 1 FETCH (UID 4 BODY[HEADER.FIELDS (TO CC BCC)] " +
                    literal(recipients) + ")\r\nA0003 OK\r\n* SEARCH\r\nA0004 OK\r\n");
    ASSERT_TRUE(search_imap_folder(scanned.client, "INBOX", true, r, 10).ok());
    // Three texts, each tried in TO, CC and BCC, make nine keys and so eight ORs.
    EXPECT_NE(scanned.written.find("A0004 UID SEARCH OR (OR (OR (OR (OR (OR (OR (OR TO \"Team\" CC \"Team\") BCC "
                                   "\"Team\") TO \"dev@corp.example\") CC \"dev@corp.example\") BCC "
                                   "\"dev@corp.example\") TO \"ops@corp.example\") CC \"ops@corp.example\") BCC "
                                   "\"ops@corp.example\"\r\n"),
              std::string::npos)
        << scanned.written;  // group members count; an address without a display name does not
}

TEST(ImapFolderSearch, UnsafeOrUnreadableInputNeverReachesTheServer) {
    SearchCriteria c;
    // A line break inside a quoted string would end the command and let the rest pass as a command
    // of its own. The text is refused after the SELECT, so that line is still sent.
    c.subject = "line\r\nA9 LOGOUT";
    Session s(kSelected);
    auto found = search_imap_folder(s.client, "INBOX", true, c, 10);
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.error().find("Invalid character"), std::string::npos);
    EXPECT_EQ(s.written, "A0001 SELECT \"INBOX\"\r\n");

    SearchCriteria dates;
    // An unreadable date is left out of the search, whereas the line break above makes the search
    // fail.
    dates.since = "yesterday";
    dates.subject = "\xC3\x9C" "ber";
    // A quoted string cannot hold 8-bit text, so the client sends a literal and waits for the "+"
    // line before the bytes. The {5} counts two bytes for Ü and three for "ber".
    Session eight(kSelected + "+ go\r\n* SEARCH 5 6\r\nA0002 OK\r\n");
    ASSERT_TRUE(search_imap_folder(eight.client, "INBOX", true, dates, 0).ok());  // limit 0: no fetch
    EXPECT_EQ(eight.written,  // the 8-bit string is declared UTF-8
              "A0001 SELECT \"INBOX\"\r\nA0002 UID SEARCH CHARSET UTF-8 SUBJECT {5}\r\n\xC3\x9C" "ber\r\n");

    Session missing("A0001 NO [NONEXISTENT] Mailbox doesn't exist\r\n");
    auto failed = search_imap_folder(missing.client, "Nope", true, {}, 10);
    // A refused SELECT ends the search, and the server's own text is handed on as the error.
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "NO Response: [NONEXISTENT] Mailbox doesn't exist");
}
