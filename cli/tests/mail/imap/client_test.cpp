/*
 * Runs the IMAP client against server answers written out in advance and compares the exact bytes
 * it sends. Each session holds the whole server side as one string, so the answers must stand in
 * the order in which the client will read them. The client numbers its commands A0001, A0002 and
 * so on, and the scripted replies carry the tags of the commands they belong to. Besides ordinary
 * commands the tests cover literals, pipelined fetches, a SASL exchange, broken connections and
 * the error texts shown to the user.
 */
#include "mail/imap/client.hpp"

#include <gtest/gtest.h>

#include "mail/imap/scripted_transport.hpp"

using namespace qel::imap;
using qel::test::ScriptedTransport;

namespace {

// One client with its scripted server; written collects everything the client sends.
struct Session {
    // Declared before client, so it exists when its address is handed to the transport and
    // outlives the client. A Session has to stay where it was built, because that address would
    // not follow a move.
    std::string written;
    Client client;
    explicit Session(std::string server) : client(std::make_unique<ScriptedTransport>(std::move(server), &written)) {}
};

}  // namespace

TEST(ImapClient, LoginQuotesAndRefusesLineBreaks) {
    // The capabilities arrive inside the tagged OK of the login, not in an answer of their own,
    // and the client has to take them from there.
    Session s("* OK ready\r\nA0001 OK [CAPABILITY IMAP4rev1 UIDPLUS] Logged in\r\n");
    ASSERT_TRUE(s.client.read_greeting().ok());
    ASSERT_TRUE(s.client.login("me@x.org", "p\"a\\ss").ok());
    EXPECT_EQ(s.written, "A0001 LOGIN \"me@x.org\" \"p\\\"a\\\\ss\"\r\n");
    // The server said UIDPLUS, so the lookup ignores case.
    EXPECT_TRUE(s.client.has_capability("uidplus"));

    Session bad("* OK ready\r\n");
    ASSERT_TRUE(bad.client.read_greeting().ok());
    // A quoted string cannot hold a line break, so the login fails before any part of the command
    // is written.
    auto st = bad.client.login("me", "line\nfeed");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(describe_imap_error(st.error()), "Invalid character in input: '\\n'");
    EXPECT_EQ(bad.written, "");  // nothing reached the server
}

TEST(ImapClient, EightBitStringsGoAsLiterals) {
    // The folder name has 8 characters but 9 bytes, as one of them takes two bytes in UTF-8, and a
    // literal announces bytes. The client may send them only after the server's "+" line.
    Session s("+ go ahead\r\nA0001 OK [READ-WRITE] selected\r\n");
    auto st = s.client.select("Entw\xc3\xbcrfe");
    ASSERT_TRUE(st.ok()) << describe_imap_error(st.error());
    EXPECT_EQ(s.written, "A0001 SELECT {9}\r\nEntw\xc3\xbcrfe\r\n");

    // The server answers the announced literal with NO in place of "+". The client has to take
    // that as the end of the command and keep the 7 bytes of "message" to itself.
    Session refused("A0001 NO [TOOBIG] too big\r\n");
    auto app = refused.client.append("INBOX", "(\\Seen)", "message");
    ASSERT_FALSE(app.ok());
    EXPECT_EQ(app.error().kind, ImapErrorKind::No);
    EXPECT_EQ(refused.written, "A0001 APPEND \"INBOX\" (\\Seen) {7}\r\n");  // the literal was not sent
}

TEST(ImapClient, SelectReadsMailboxState) {
    // EXISTS and RECENT are answers of their own, while the other numbers come as bracketed codes
    // within untagged OK lines.
    Session s(
        "* FLAGS (\\Answered \\Seen)\r\n* 172 EXISTS\r\n* 1 RECENT\r\n* OK [UNSEEN 12] first unseen\r\n"
        "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* OK [UIDNEXT 4392] next\r\nA0001 OK [READ-WRITE] done\r\n");
    auto st = s.client.select("INBOX");
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->exists, 172u);
    EXPECT_EQ(st->recent, 1u);
    EXPECT_EQ(st->unseen, 12u);
    EXPECT_EQ(st->uid_validity, 3857529045u);
    EXPECT_EQ(st->uid_next, 4392u);
    EXPECT_EQ(st->flags.size(), 2u);
}

TEST(ImapClient, CondstoreSelectReadsTheHighestModseq) {
    // Only a well-formed mod-sequence counts; NOMODSEQ (a folder that keeps none) wins over any.
    const std::pair<const char*, std::optional<uint64_t>> cases[] = {
        {"* OK [HIGHESTMODSEQ 715194045007] Highest\r\n", 715194045007u},
        {"* OK [HIGHESTMODSEQ 9223372036854775807] Highest\r\n", 9223372036854775807u},
        {"* OK [HIGHESTMODSEQ 9223372036854775808] Highest\r\n", std::nullopt},
        {"* OK [HIGHESTMODSEQ 0] Highest\r\n", std::nullopt},
        {"* OK [HIGHESTMODSEQ 12x] Highest\r\n", std::nullopt},
        {"* OK [NOMODSEQ] Sorry\r\n", std::nullopt},
        {"* OK [HIGHESTMODSEQ 5] Highest\r\n* OK [NOMODSEQ] Sorry\r\n", std::nullopt},
        {"", std::nullopt},
    };
    // 9223372036854775807 is 2^63 - 1, the largest value accepted; one more is dropped, as are 0
    // and "12x". A bad value does not fail the select, it only leaves highest_modseq unset, and
    // the other answers still count.
    for (const auto& [answer, modseq] : cases) {
        Session s(std::string("* 3 EXISTS\r\n") + answer + "A0001 OK [READ-WRITE] done\r\n");
        // The second argument adds the CONDSTORE parameter to the command.
        auto st = s.client.select("INBOX", true);
        ASSERT_TRUE(st.ok()) << answer;
        EXPECT_EQ(st->highest_modseq, modseq) << answer;
        EXPECT_EQ(st->exists, 3u);
        EXPECT_EQ(s.written, "A0001 SELECT \"INBOX\" (CONDSTORE)\r\n");
    }
}

TEST(ImapClient, EsearchAnswersTheUidsAsRanges) {
    Session s("* ESEARCH (TAG \"A0001\") UID ALL 4:9,12,20:18\r\nA0001 OK done\r\n"
              "* ESEARCH (TAG \"A0002\") UID\r\nA0002 OK done\r\n"
              "* ESEARCH (TAG \"A0003\") UID ALL 4:*\r\nA0003 OK done\r\n"
              "A0004 BAD unknown\r\n");
    auto found = s.client.uid_search_ranges("1:10");
    ASSERT_TRUE(found.ok()) << describe_imap_error(found.error());
    // A single UID becomes a range with equal ends, and the reversed 20:18 is turned round to 18
    // to 20.
    EXPECT_EQ(*found, (std::vector<UidRange>{{4, 9}, {12, 12}, {18, 20}}));
    // An ESEARCH answer without ALL means that nothing matched, which is an empty list and not an
    // error.
    auto none = s.client.uid_search_ranges("11:12");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // The answer to this one contains "4:*". An open end names no definite UIDs in a result, so it
    // is refused. The connection stays usable, as the next command still gets its own A0004 reply.
    auto bad_set = s.client.uid_search_ranges("1:2");
    ASSERT_FALSE(bad_set.ok());
    EXPECT_EQ(bad_set.error().kind, ImapErrorKind::ParseUnexpected);
    auto refused = s.client.uid_search_ranges("1:2");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ImapErrorKind::Bad);
    EXPECT_EQ(s.written,
              "A0001 UID SEARCH RETURN (ALL) 1:10\r\nA0002 UID SEARCH RETURN (ALL) 11:12\r\n"
              "A0003 UID SEARCH RETURN (ALL) 1:2\r\nA0004 UID SEARCH RETURN (ALL) 1:2\r\n");
}

TEST(ImapClient, UidRangesOfACompactSet) {
    const std::pair<const char*, std::optional<std::vector<UidRange>>> cases[] = {
        {"7", std::vector<UidRange>{{7, 7}}},
        {"1:4294967295", std::vector<UidRange>{{1, 4294967295u}}},
        {"9:3,5", std::vector<UidRange>{{3, 9}, {5, 5}}},
        {"", std::vector<UidRange>{}},
        {"0:4", std::nullopt},
        {"4294967296", std::nullopt},
        {"3:*", std::nullopt},
        {"1,,2", std::nullopt},
        {"1,", std::nullopt},
        {"1:", std::nullopt},
        {"a", std::nullopt},
    };
    // An empty set is valid and has no ranges, while an empty element, as in "1,,2" or "1,",
    // spoils the whole set. UIDs run from 1 to 4294967295, so 0 and 4294967296 both fail. Reversed
    // ends are swapped, as 9:3 becomes 3 to 9, and ranges stay in the order given.
    for (const auto& [set, ranges] : cases) EXPECT_EQ(parse_uid_ranges(set), ranges) << set;
}

TEST(ImapClient, FetchStreamsEachMessage) {
    // The two messages list UID and FLAGS in different orders, and an EXPUNGE comes between them,
    // which the client must accept without passing it to the callback. The second body is NIL.
    Session s(
        "* 1 FETCH (UID 10 FLAGS (\\Seen) BODY[] {3}\r\nabc)\r\n"
        "* 2 EXPUNGE\r\n"
        "* 2 FETCH (FLAGS () UID 11 BODY[] NIL)\r\n"
        "A0001 OK done\r\n");
    std::vector<std::string> seen;
    auto st = s.client.fetch("10:*", "(UID FLAGS BODY.PEEK[])", true, [&](FetchItem& item) {
        // Null when the server sent NIL, which is not the same as an empty body.
        const std::string* body = item.body("BODY[]");
        seen.push_back(std::to_string(item.uid().value_or(0)) + (item.has_flag("\\seen") ? " seen " : " new ") +
                       (body ? *body : "<none>"));
    });
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(s.written, "A0001 UID FETCH 10:* (UID FLAGS BODY.PEEK[])\r\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"10 seen abc", "11 new <none>"}));
    // The result has to be an error for a set that is not made up of numbers and ranges.
    EXPECT_FALSE(s.client.fetch("1;DELETE", "(UID)", true, [](FetchItem&) {}).ok());
}

// Pipelined fetches: two commands on the wire at most, the next one sent as one is answered; a
// NO fails its own batch only; a lost connection fails every batch not answered, unsent ones too.
TEST(ImapClient, PipelinedFetchKeepsTheDepthAndReportsEachBatch) {
    // The script breaks off inside the third message, after 1 of the 5 announced bytes, which is
    // how the lost connection is played.
    Session s(
        "* 1 FETCH (UID 10 BODY[] {1}\r\na)\r\n"
        "A0001 OK done\r\n"
        "* 2 FETCH (UID 20 BODY[] {1}\r\nb)\r\n"
        "A0002 NO [SERVERBUG] broken\r\n"
        "* 3 FETCH (UID 30 BODY[] {5}\r\nc");
    std::vector<std::string> events;
    // The 2 is the depth. Batches 0 and 1 go out together, the OK for A0001 lets batch 2 out, and
    // the NO for A0002 lets batch 3 out. The connection ends before A0003 is answered, so batch 4
    // is never written.
    s.client.fetch_pipelined(
        {"10", "20", "30", "40", "50"}, "(BODY.PEEK[])", true, 2,
        [&](FetchItem& item) { events.push_back("item " + std::to_string(item.uid().value_or(0))); },
        [&](size_t index, ImapStatus status) {
            events.push_back("done " + std::to_string(index) + " " +
                             (status.ok() ? std::string("ok") : describe_imap_error(status.error())));
        });
    EXPECT_EQ(s.written,
              "A0001 UID FETCH 10 (BODY.PEEK[])\r\nA0002 UID FETCH 20 (BODY.PEEK[])\r\n"
              "A0003 UID FETCH 30 (BODY.PEEK[])\r\nA0004 UID FETCH 40 (BODY.PEEK[])\r\n");
    const std::string lost = describe_imap_error(imap_error(ImapErrorKind::ConnectionLost));
    // Item 20 is still delivered although its batch ends in NO, because items are passed on as
    // they arrive. Item 30 was cut short and never shows up. Each of the five batches gets exactly
    // one done call, in order, including the one that was not sent.
    EXPECT_EQ(events, (std::vector<std::string>{"item 10", "done 0 ok", "item 20",
                                                "done 1 " + describe_imap_error(imap_error(ImapErrorKind::No, "[SERVERBUG] broken")),
                                                "done 2 " + lost, "done 3 " + lost, "done 4 " + lost}));
}

TEST(ImapClient, ListSearchStoreCopyExpunge) {
    // The first folder name comes as a bare word and the second in quotes; both forms are allowed
    // in a LIST answer.
    Session s(
        "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\Trash) \"/\" \"Trash\"\r\nA0001 OK\r\n"
        "* SEARCH 3 9\r\nA0002 OK\r\n"
        "A0003 OK\r\nA0004 OK\r\nA0005 OK\r\n");
    auto folders = s.client.list("", "*");
    ASSERT_TRUE(folders.ok());
    ASSERT_EQ(folders->size(), 2u);
    EXPECT_TRUE((*folders)[1].has_attribute("\\trash"));
    // The fixed words go in as they are, while astring quotes and escapes text supplied by the
    // user. That keeps the quotes around "the" from ending the string early.
    Command criteria("UNSEEN FROM");
    criteria.sp().astring("bob \"the\" builder");
    auto found = s.client.search(criteria, true);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, (std::vector<uint32_t>{3, 9}));
    // The true arguments choose the UID form of the command, and uid_expunge has no other. The
    // flag list is passed ready-made in its parentheses.
    ASSERT_TRUE(s.client.store("3", "+FLAGS.SILENT", "(\\Deleted)", true).ok());
    ASSERT_TRUE(s.client.copy("3", "Trash", true).ok());
    ASSERT_TRUE(s.client.uid_expunge("3").ok());
    EXPECT_EQ(s.written,
              "A0001 LIST \"\" *\r\n"
              "A0002 UID SEARCH UNSEEN FROM \"bob \\\"the\\\" builder\"\r\n"
              "A0003 UID STORE 3 +FLAGS.SILENT (\\Deleted)\r\n"
              "A0004 UID COPY 3 \"Trash\"\r\n"
              "A0005 UID EXPUNGE 3\r\n");
}

TEST(ImapClient, AuthenticateRunsTheSaslStep) {
    // Empty challenge asks for the initial response; a second challenge reports an error.
    Session s("+ \r\n+ eyJzdGF0dXMiOiI0MDEifQ==\r\nA0001 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    std::vector<std::string> challenges;
    // The callback sees each challenge already decoded from base64, and what it returns is encoded
    // by the client, so it deals in plain text on both sides.
    auto st = s.client.authenticate("XOAUTH2", [&](std::string_view challenge) {
        challenges.emplace_back(challenge);
        // The literal is split after \x01 because the "a" of "auth" is a hex digit and would
        // otherwise be read as part of the escape.
        return challenge.empty() ? std::string("user=a\x01" "auth=Bearer t\x01\x01") : std::string();
    });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, ImapErrorKind::No);
    EXPECT_EQ(challenges, (std::vector<std::string>{"", "{\"status\":\"401\"}"}));
    // The reply to the error challenge is an empty line, the last CRLF here. The server sends its
    // tagged NO only after that, so the exchange has to be carried through to get the real error.
    EXPECT_EQ(s.written, "A0001 AUTHENTICATE XOAUTH2\r\ndXNlcj1hAWF1dGg9QmVhcmVyIHQBAQ==\r\n\r\n");
}

TEST(ImapClient, ByeThenCloseIsConnectionLost) {
    // For an ordinary command a BYE followed by the end of the stream is a lost connection. After
    // LOGOUT the same BYE is the expected answer, so it counts as success even without a tagged
    // OK.
    Session s("* BYE shutting down\r\n");
    auto st = s.client.noop();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, ImapErrorKind::ConnectionLost);
    Session logout("* BYE bye\r\n");
    EXPECT_TRUE(logout.client.logout().ok());
}

TEST(ImapErrors, Texts) {
    const std::string block =
        "\n\nPossible Causes & Troubleshooting:\n"
        "  - Incorrect Credentials: Double-check that your username (full email address) and password are correct.\n"
        "  - 2-Factor Authentication (2FA): If 2FA is active, you MUST generate and use a dedicated App Password "
        "instead of your normal account password.\n"
        "  - Basic/Legacy Authentication: Many providers (including Gmail, Outlook, Yahoo) disable basic password "
        "authentication by default. You may need to explicitly enable IMAP access, allow 'less secure apps', or "
        "generate an App Password in your account settings.";
    // Pins the length of the expected text itself, so a slip while editing the pieces above shows
    // up here and not in a long comparison below.
    ASSERT_EQ(block.size(), 546u);
    struct Case {
        ImapError error;
        std::string text;
    } cases[] = {
        {imap_error(ImapErrorKind::No, "LOGIN failed"), "NO Response: LOGIN failed" + block},
        {imap_error(ImapErrorKind::No, "[AUTHENTICATIONFAILED] Invalid credentials (Failure)"),
         "NO Response: [AUTHENTICATIONFAILED] Invalid credentials (Failure)"},
        {imap_error(ImapErrorKind::Bad, "authentication failed"), "BAD Response: authentication failed"},
        {imap_error(ImapErrorKind::Io, "timed out"), "Network I/O Error: timed out"},
        {imap_error(ImapErrorKind::TlsHandshake), "TLS Handshake Error: the handshake process was interrupted"},
        {imap_error(ImapErrorKind::Tls, "bad record mac"), "TLS Error: bad record mac"},
        {imap_error(ImapErrorKind::ConnectionLost), "Connection lost: The IMAP server unexpectedly terminated the session."},
        {imap_error(ImapErrorKind::ParseInvalidStatus, "x\xffy"),
         "Protocol Parsing Error: Unable to parse status response.\n  Raw Response: x\xef\xbf\xbdy"},
        {imap_error(ImapErrorKind::ParseUnexpected, "odd"), "Protocol Parsing Error: Encountered unexpected parse response.\n  Details: odd"},
        {imap_error(ImapErrorKind::ParseAuthentication, "zz", "Invalid byte 33, offset 0."),
         "Protocol Parsing Error: Unable to parse authentication response.\n  Details: zz\n  Decode Error: Invalid byte 33, offset 0."},
        {imap_error(ImapErrorKind::InvalidCharacter, "\r"), "Invalid character in input: '\\r'"},
        {imap_error(ImapErrorKind::Append), "Could not append mail to mailbox"},
    };
    // The help block is added to a NO that says "LOGIN failed", but neither to the
    // AUTHENTICATIONFAILED case nor to a BAD with similar words. Raw server bytes that are not
    // valid UTF-8 come out as the replacement character, and a refused control character is shown
    // in escaped form.
    for (const auto& c : cases) EXPECT_EQ(describe_imap_error(c.error), c.text);
}
