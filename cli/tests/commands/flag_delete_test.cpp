// The flag and delete commands against scripted IMAP peers.

#include "commands/flag_delete.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "commands/capture_stdout.hpp"
#include "mail/cache/cache_fixture.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/imap/scripted_transport.hpp"
#include "mail/ops/imap_connector.hpp"
#include "mail/ops/message_ops.hpp"

using namespace qel;

namespace {

// The folder selected, and UID 42 found in it (UID FETCH 42 (UID)).
constexpr const char* kSelectOk =
    "* OK [CAPABILITY IMAP4rev1] ready\r\nA0001 OK [READ-WRITE] selected\r\n* 1 FETCH (UID 42)\r\nA0002 OK\r\n";
// There is no Date line, which is why the result texts below say "dated -".
const std::string kHeader = "From: Ann <ann@example.com>\r\nSubject: Hi\r\n\r\n";
// An IMAP literal announces its byte count in braces, so the count is computed from the header; a
// wrong number would make the client read past the header or stop inside it. The tags continue
// those of kSelectOk, and the last one answers the command that follows the fetch.
const std::string kHeaderFetch = std::string(kSelectOk) + "* 1 FETCH (UID 42 FLAGS () BODY[HEADER] {" +
                                 std::to_string(kHeader.size()) + "}\r\n" + kHeader + ")\r\nA0003 OK\r\nA0004 OK\r\n";

// Plays one scripted server session per connection and keeps what the client wrote in each. Tests
// index written() by connection: 0 is the lookup, 1 the change that follows it.
class Servers {
public:
    explicit Servers(std::vector<std::string> scripts) : pending_(scripts.begin(), scripts.end()) {}
    // The returned function captures this, so the Servers object must outlive it. The tests
    // declare servers before the scoped connector, which is therefore destroyed first.
    ops::ImapConnector connector() {
        return [this](const config::EmailConfig&) -> Result<std::unique_ptr<imap::ImapSession>> {
            // With the scripts used up, a further connection gets an ordinary connection error, so
            // a command that connects more often than planned fails in its test.
            if (pending_.empty()) return make_error("Connection refused (os error 111)");
            // The transport below keeps a pointer to this new string. A deque leaves existing
            // elements in place when it grows at the end; a vector could move them and leave
            // earlier sessions with dangling pointers.
            written_.emplace_back();
            auto client = std::make_unique<imap::ImapSession>(
                std::make_unique<test::ScriptedTransport>(pending_.front(), &written_.back()));
            pending_.pop_front();
            (void)client->read_greeting();
            return client;
        };
    }
    const std::deque<std::string>& written() const { return written_; }

private:
    std::deque<std::string> pending_;
    std::deque<std::string> written_;
};

// The account uses the user and host constants of the cache fixture, so that the command and a
// test that seeds the cache through kKey work on the same cached account.
class FlagDeleteTest : public test::CacheTest {
protected:
    config::EmailConfig account() const {
        config::EmailConfig c;
        c.name = "work";
        c.username = kAccountUser;
        c.imap_host = kAccountHost;
        return c;
    }
};

}  // namespace

// Two switches become one optional value: true for read, false for unread, and no value when
// neither is given, which means that the read state stays as it is. With both given, read wins.
// The description joins the changes that do have a value.
TEST(FlagRequest, ReadWinsOverUnreadAndChangesAreDescribed) {
    EXPECT_EQ(commands::flag_request(true, true), true);
    EXPECT_EQ(commands::flag_request(false, true), false);
    EXPECT_EQ(commands::flag_request(false, false), std::nullopt);
    EXPECT_EQ(commands::describe_flag_change(true, std::nullopt), "marked as Read");
    EXPECT_EQ(commands::describe_flag_change(false, true), "marked as Unread and starred");
    EXPECT_EQ(commands::describe_flag_change(std::nullopt, false), "unstarred");
}

TEST_F(FlagDeleteTest, FlagWithoutAnyFlagFailsBeforeAnythingHappens) {
    // No script at all: any attempt to connect would fail with a different error than the one
    // expected below.
    Servers servers({});
    ops::ScopedImapConnector scoped(servers.connector());
    auto [st, out] = test::run_captured([&] {
        return commands::run_flag_command(42, std::nullopt, false, false, false, false, true, false, account(), false,
                                          true);
    });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Error: You must specify at least one flag to change (--read, --unread, --star, or --unstar)");
    // Even the "Verifying" line is absent, so the check for flags comes before the lookup.
    EXPECT_EQ(out, "");
    EXPECT_TRUE(servers.written().empty());
}

TEST_F(FlagDeleteTest, FlagWithYesLooksUpThenStores) {
    // Two sessions: the first finds the message and fetches its header for the result line, the
    // second changes the flags. The three extra replies in the second answer two STORE commands
    // and the LOGOUT.
    Servers servers({kHeaderFetch, std::string(kSelectOk) + "A0003 OK\r\nA0004 OK\r\nA0005 OK\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());
    auto [st, out] = test::run_captured([&] {
        return commands::run_flag_command(42, std::nullopt, false, true, true, false, true, false, account(), false,
                                          true);
    });
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(out,
              "Verifying email 42 exists in INBOX (default)...\n"
              "Email flags for the email from Ann <ann@example.com>, dated -, with subject \"Hi\" in folder INBOX "
              "(default) were successfully marked as Unread and starred.\n");
    ASSERT_EQ(servers.written().size(), 2u);
    // Unread removes \Seen and star adds \Flagged. One STORE cannot both add and remove, so two
    // are sent, after the UID has been looked up again in the new session.
    EXPECT_EQ(servers.written()[1], "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 42 (UID)\r\n"
                                    "A0003 UID STORE 42 -FLAGS (\\Seen)\r\nA0004 UID STORE 42 +FLAGS (\\Flagged)\r\n"
                                    "A0005 LOGOUT\r\n");
}

TEST_F(FlagDeleteTest, LookupAndApplyErrors) {
    {
        // The header fetch ends in OK but brings no message data, which has to count as not found.
        // There is only one script because the command must stop before a second connection.
        Servers servers({std::string(kSelectOk) + "A0003 OK no such message\r\n"});
        ops::ScopedImapConnector scoped(servers.connector());
        auto [st, out] = test::run_captured([&] {
            return commands::run_delete_command(42, std::nullopt, true, false, account(), true, true);
        });
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(),
                  "Error: Email with UID 42 not found in account 'work', folder 'INBOX'\n"
                  "Hint: If the email is in another folder or account, specify them (e.g., -f Sent, or "
                  "-a/--account <name>).");
        EXPECT_EQ(out, "Verifying email 42 exists in INBOX (default)...\n");
    }
    {
        // The lookup succeeds and the server then refuses the STORE. Its reply, including the
        // bracketed code, has to reach the user behind the command's own prefix.
        Servers servers({kHeaderFetch, std::string(kSelectOk) + "A0003 NO [CANNOT] not allowed\r\n"});
        ops::ScopedImapConnector scoped(servers.connector());
        auto [st, out] = test::run_captured([&] {
            return commands::run_flag_command(42, std::string("Archive"), true, false, false, false, true, false,
                                              account(), false, false);
        });
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "Error updating flags: NO Response: [CANNOT] not allowed");
        EXPECT_EQ(out, "Verifying email 42 exists in Archive...\n");
    }
}

// The server lists no Trash folder: the message goes for good, and the result line says so.
TEST_F(FlagDeleteTest, DeleteWithYesNamesTheGivenFolderWithoutDefaultMark) {
    // The LIST reply names only Archive, so no Trash folder is found. The replies after it let the
    // remaining commands of the session succeed.
    Servers servers({kHeaderFetch, std::string(kSelectOk) + "* LIST () \"/\" \"Archive\"\r\nA0003 OK\r\n" +
                                       "A0004 OK\r\nA0005 OK\r\nA0006 OK\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());
    auto [st, out] = test::run_captured([&] {
        // The folder is given explicitly and the last argument is false, so the texts below name
        // Archive without "(default)".
        return commands::run_delete_command(42, std::string("Archive"), true, false, account(), false, false);
    });
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(out,
              "Verifying email 42 exists in Archive...\nDeleting email 42 from Archive...\n"
              "Email from Ann <ann@example.com>, dated -, with subject \"Hi\" was deleted for good from folder "
              "Archive: the account has no Trash folder to keep it in.\n");
}

// A cached message another client deleted: `delete` finds it gone from the server, lets the cache
// go of it too, and says so; what was asked for is done (success).
TEST_F(FlagDeleteTest, DeleteOfAMessageAlreadyGoneDropsItsRow) {
    {
        // The block closes this database handle before the command does its own work on the same
        // cache.
        auto db = open();
        mail::EmailSummary row;
        row.uid = 42;
        row.subject = "Hi";
        ASSERT_TRUE(cache::upsert_cached_headers(db, kKey, "INBOX", {row}).ok());
    }
    // A tagged OK without a FETCH line means that the UID is not in the folder; IMAP does not
    // treat that as an error. The script holds no replies for a deletion.
    Servers servers({"* OK [CAPABILITY IMAP4rev1] ready\r\nA0001 OK [READ-WRITE] selected\r\nA0002 OK\r\n"
                     "A0003 OK\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());
    auto [st, out] = test::run_captured([&] {
        return commands::run_delete_command(42, std::nullopt, true, false, account(), false, true);
    });
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(out,
              "Verifying email 42 exists in INBOX (default)...\n"
              "Email 42 was already gone from folder INBOX (default) on the server; it was removed from the local "
              "cache.\n");
    // The session holds only the lookup and the logout: nothing is stored or expunged for a
    // message the server no longer has.
    EXPECT_EQ(servers.written()[0], "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 42 (UID)\r\nA0003 LOGOUT\r\n");
    // The cache is opened anew, so this sees what the command left in the database.
    auto db = open();
    EXPECT_FALSE(cache::cached_email_exists(db, "INBOX", 42));
}

// A move to the Trash folder was agreed to, and the account has none by the time of the delete
// (another client removed it): nothing is deleted, and the error says what to run.
TEST_F(FlagDeleteTest, ATrashFolderGoneSinceTheQuestionDeletesNothing) {
    Servers servers({std::string(kSelectOk) + "* LIST () \"/\" \"Archive\"\r\nA0003 OK\r\nA0004 OK\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());
    // The message itself still exists, as kSelectOk reports it. With false as the last argument a
    // missing Trash folder ends in an error instead of a permanent delete.
    auto removed = ops::delete_message_on_server(account(), "Archive", 42, false);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(),
              "The account's Trash folder is gone from the server, so the email would be deleted for good; nothing "
              "was deleted. Run the delete again to delete it for good.");
    // Both commands must be absent: STORE could mark the message as deleted, and EXPUNGE would
    // remove it. The session text is printed on failure to show what was sent.
    EXPECT_EQ(servers.written().front().find("STORE"), std::string::npos) << servers.written().front();
    EXPECT_EQ(servers.written().front().find("EXPUNGE"), std::string::npos);
}
