// Server message operations against scripted IMAP peers, with a real cache in a temp directory.

#include "mail/ops/message_ops.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "mail/cache/body_files.hpp"
#include "mail/cache/change_mark.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/cache_fixture.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/imap/scripted_transport.hpp"
#include "mail/ops/imap_connector.hpp"

using namespace qel;

namespace {

// Offers no UIDPLUS, so a delete has to end in a plain EXPUNGE, which removes whatever is marked
// \Deleted. That is why the deletes under this greeting send UID SEARCH DELETED first.
constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1] ready\r\n";
constexpr const char* kGreetingUidplus = "* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n";
// Answers tag A0001, so SELECT has to be the first command on a connection and the scripts count
// on from A0002. UIDVALIDITY 7 is also the default in cache_row: rows cached with it belong to
// this folder as it stands, rows cached under another value do not.
constexpr const char* kSelectOk = "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\nA0001 OK [READ-WRITE] selected\r\n";
// The answer to "<tag> UID FETCH <uid> (UID)" when the server still holds the message.
std::string holds(const char* tag, uint32_t uid) {
    // A script that answers OK without this untagged line says that the message is no longer
    // there.
    return "* 1 FETCH (UID " + std::to_string(uid) + ")\r\n" + tag + " OK fetched\r\n";
}

// One scripted server per connection, in order; records what the client wrote on each.
class ScriptedServers {
public:
    explicit ScriptedServers(std::vector<std::string> scripts) : pending_(scripts.begin(), scripts.end()) {}

    // The returned function keeps a pointer to this object, so the object has to outlive the
    // ScopedImapConnector that holds it. The tests declare the servers first; locals are destroyed
    // in reverse order, so the scope ends before them.
    ops::ImapConnector connector() {
        return [this](const config::EmailConfig&) -> Result<std::unique_ptr<imap::ImapSession>> {
            if (pending_.empty()) return make_error("Connection refused (os error 111)");
            std::string script = std::move(pending_.front());
            pending_.pop_front();
            // The slot is made before the transport, which is given its address for the client's
            // commands. A refused attempt returns earlier and is therefore not counted in
            // connections().
            written_.emplace_back();
            auto client = std::make_unique<imap::ImapSession>(
                std::make_unique<test::ScriptedTransport>(std::move(script), &written_.back()));
            // Reading the greeting here lets the operation start with its own first command.
            // ASSERT_TRUE would not compile in a lambda that returns a value, as it expands to a
            // plain return.
            EXPECT_TRUE(client->read_greeting().ok());
            return client;
        };
    }
    size_t connections() const { return written_.size(); }
    const std::string& written(size_t i) const { return written_.at(i); }

private:
    std::deque<std::string> pending_;
    std::deque<std::string> written_;  // deque: stable addresses for the transports
};

class MessageOpsTest : public test::CacheTest {
protected:
    // Username and host are the fixture's constants: the tests fill the cache under kKey and
    // expect an operation on this account to find those entries.
    config::EmailConfig account() const {
        config::EmailConfig c;
        c.name = "work";
        c.username = kAccountUser;
        c.imap_host = kAccountHost;
        return c;
    }

    // A cached row, under the folder's recorded UIDVALIDITY (that of kSelectOk unless said).
    void cache_row(const std::string& folder, uint32_t uid, bool read, bool starred = false,
                   uint32_t uidvalidity = 7) {
        auto db = open();
        // This value is what an operation compares with the one SELECT reports. Passing 6 against
        // the 7 in kSelectOk makes the folder count as replaced. A failed ASSERT here returns from
        // the helper alone; the calling test runs on.
        ASSERT_TRUE(cache::record_folder_uidvalidity(db, folder, uidvalidity).ok());
        mail::EmailSummary s;
        s.uid = uid;
        s.subject = "Subject " + std::to_string(uid);
        s.sender = "Ann <ann@example.com>";
        s.sender_email = "ann@example.com";
        s.timestamp = 1700000000;
        s.read = read;
        s.starred = starred;
        ASSERT_TRUE(cache::upsert_cached_headers(db, kKey, folder, {s}).ok());
    }

    // A failed lookup and an absent row both come back as nullopt, so a comparison with true holds
    // just for a row that exists and is read.
    std::optional<bool> cached_read(const std::string& folder, uint32_t uid) {
        auto db = open();
        auto flag = cache::get_cached_read_flag(db, folder, uid);
        return flag ? *flag : std::nullopt;
    }
};

// Serves both as a cached body and as the literal a server sends. Its size is then announced in
// braces, counting the CRLF pairs: 51 bytes.
const std::string kMessage = "From: ann@example.com\r\nSubject: Hi\r\n\r\nHello there\r\n";

}  // namespace

TEST_F(MessageOpsTest, CachedBodyOfflineNeedsNoServerAndMarksRowRead) {
    cache_row("INBOX", 5, false);
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 5, kMessage).ok());
    ScriptedServers servers({});
    ops::ScopedImapConnector scoped(servers.connector());

    // The last two flags are offline and refresh; fetch_message takes one more before them.
    auto raw = ops::fetch_raw_message(account(), "INBOX", 5, true, false);
    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_EQ(*raw, kMessage);
    EXPECT_EQ(servers.connections(), 0u);
    // Checked between the two reads, so it is the raw read that has to mark the row; the parsed
    // one below meets a row already read.
    EXPECT_EQ(cached_read("INBOX", 5), true);

    auto parsed = ops::fetch_message(account(), "INBOX", 5, false, true, false);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_NE(parsed->body.find("Hello there"), std::string::npos);
    EXPECT_EQ(servers.connections(), 0u);
}

// Online, a cached body is shown once the folder and the message are known to be the server's
// still; an unread one gets \Seen there, a read one nothing more.
TEST_F(MessageOpsTest, CachedBodyOnlineChecksTheFolderAndSetsSeenOnce) {
    cache_row("INBOX", 5, false);
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 5, kMessage).ok());
    // The first script answers a STORE at A0003. The second goes straight to LOGOUT, because by
    // then the first read has marked the row in the cache.
    ScriptedServers servers({std::string(kGreeting) + kSelectOk + holds("A0002", 5) +
                                 "* 1 FETCH (UID 5 FLAGS (\\Seen))\r\nA0003 OK stored\r\n* BYE\r\nA0004 OK bye\r\n",
                             std::string(kGreeting) + kSelectOk + holds("A0002", 5) + "* BYE\r\nA0003 OK bye\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());

    ASSERT_TRUE(ops::fetch_message(account(), "INBOX", 5, false, false, false).ok());
    ASSERT_EQ(servers.connections(), 1u);
    EXPECT_EQ(servers.written(0),
              "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 5 (UID)\r\nA0003 UID STORE 5 +FLAGS (\\Seen)\r\n"
              "A0004 LOGOUT\r\n");
    EXPECT_EQ(cached_read("INBOX", 5), true);

    ASSERT_TRUE(ops::fetch_raw_message(account(), "INBOX", 5, false, false).ok());
    ASSERT_EQ(servers.connections(), 2u);
    EXPECT_EQ(servers.written(1), "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 5 (UID)\r\nA0003 LOGOUT\r\n");

    // The server cannot be reached: the cached body is shown all the same.
    ASSERT_TRUE(ops::fetch_message(account(), "INBOX", 5, false, false, false).ok());
}

// UID 5 has a stored body, but refresh rules out the cache and offline rules out the server, so
// nothing is left to read from. UID 6 has no body at all.
TEST_F(MessageOpsTest, OfflineWithoutCachedBodyOrWithRefreshIsTheOfflineText) {
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 5, kMessage).ok());
    auto refreshed = ops::fetch_message(account(), "INBOX", 5, false, true, true);
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error(), "Email UID 5 in folder 'INBOX' is not available in local cache (offline mode).");
    auto missing = ops::fetch_raw_message(account(), "INBOX", 6, true, false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Email UID 6 in folder 'INBOX' is not available in local cache (offline mode).");
}

TEST_F(MessageOpsTest, DownloadStoresBodyMarksCachedAndReadWithoutSecondConnection) {
    cache_row("Archive", 42, false);
    // The literal has to be exactly as long as the braces say, 51 here, since the FETCH item goes
    // on after it with the flags. A wrong count would make the client take message text for
    // protocol or the reverse.
    ScriptedServers servers({std::string(kGreeting) + kSelectOk + holds("A0002", 42) + "* 1 FETCH (UID 42 BODY[] {" +
                             std::to_string(kMessage.size()) + "}\r\n" + kMessage + " FLAGS (\\Seen))\r\n" +
                             "A0003 OK fetched\r\nA0004 OK bye\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());

    auto message = ops::fetch_message(account(), "Archive", 42, false, false, false);
    ASSERT_TRUE(message.ok()) << message.error();
    ASSERT_EQ(servers.connections(), 1u);
    // The fetch is BODY[] and not BODY.PEEK[], so the server sets \Seen by itself and no STORE
    // follows.
    EXPECT_EQ(servers.written(0), "A0001 SELECT \"Archive\"\r\nA0002 UID FETCH 42 (UID)\r\nA0003 UID FETCH 42 (BODY[])\r\n"
                                  "A0004 LOGOUT\r\n");
    EXPECT_EQ(cache::read_cached_body(kKey, "Archive", 42), kMessage);
    auto db = open();
    EXPECT_TRUE(cache::cached_body_exists(db, kKey, "Archive", 42));
    EXPECT_EQ(cached_read("Archive", 42), true);
}

// UID 9 has no cached row here, so an absent message is plain "Email not found" and not the
// MessageGone of a message once cached.
TEST_F(MessageOpsTest, MissingMessageAndServerFailures) {
    struct Case {
        const char* name;
        std::string script;
        std::string error;
    };
    // The probe for the UID is A0002 and the fetch proper A0003. An item for UID 77 must not pass
    // for UID 9. When the UID form is refused, a range is tried as A0003: its answer UID 12 shows
    // that 9 is gone, while a second refusal settles nothing, so the real fetch goes out as A0004
    // and its error is the one reported.
    const std::vector<Case> cases = {
        {"not in the folder", std::string(kGreeting) + kSelectOk + "A0002 OK nothing\r\n",
         "Email not found"},
        {"no FETCH item", std::string(kGreeting) + kSelectOk + holds("A0002", 9) + "A0003 OK nothing\r\n",
         "Email not found"},
        {"only another message's update",
         std::string(kGreeting) + kSelectOk + holds("A0002", 9) + "* 2 FETCH (UID 77 FLAGS (\\Seen))\r\nA0003 OK done\r\n",
         "Email not found"},
        {"SELECT refused", std::string(kGreeting) + "A0001 NO [NONEXISTENT] Mailbox doesn't exist\r\n",
         "NO Response: [NONEXISTENT] Mailbox doesn't exist"},
        // Mailutils refuses a UID it does not have; a range to the end names the folder's last message.
        {"a refused UID, gone", std::string(kGreeting) + kSelectOk + "A0002 BAD Invalid message set\r\n" +
             "* 3 FETCH (UID 12)\r\nA0003 OK\r\n", "Email not found"},
        {"every form refused", std::string(kGreeting) + kSelectOk + "A0002 BAD no\r\nA0003 BAD no\r\n" +
             "A0004 BAD no fetch\r\n", "BAD Response: no fetch"},
        {"FETCH refused", std::string(kGreeting) + kSelectOk + holds("A0002", 9) + "A0003 BAD bad set\r\n",
         "BAD Response: bad set"},
        {"dropped mid-FETCH",
         std::string(kGreeting) + kSelectOk + holds("A0002", 9) + "* 1 FETCH (UID 9 BODY[] {500}\r\nFrom: a",
         "Connection lost"},
    };
    for (const auto& c : cases) {
        // The same script twice, since both operations below open a connection of their own.
        ScriptedServers servers({c.script, c.script});
        ops::ScopedImapConnector scoped(servers.connector());
        auto message = ops::fetch_message(account(), "INBOX", 9, false, false, false);
        ASSERT_FALSE(message.ok()) << c.name;
        EXPECT_NE(message.error().find(c.error), std::string::npos) << c.name << ": " << message.error();
        auto summary = ops::fetch_header_summary(account(), "INBOX", 9);
        ASSERT_FALSE(summary.ok()) << c.name;
        EXPECT_NE(summary.error().find(c.error), std::string::npos) << c.name << ": " << summary.error();
    }
    // This matters most for the dropped connection: 500 bytes were announced and 7 came, and such
    // a partial body must not be stored as the message.
    EXPECT_FALSE(cache::read_cached_body(kKey, "INBOX", 9).has_value());

    ScriptedServers none({});
    ops::ScopedImapConnector scoped(none.connector());
    // The last two arguments are the wanted read and starred states; nullopt leaves that flag
    // alone.
    auto refused = ops::set_server_flags(account(), "INBOX", 9, true, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Connection refused (os error 111)");  // the connection text, unchanged
}

TEST_F(MessageOpsTest, HeaderSummaryPeeksAndKeepsFolderAbsent) {
    const std::string header = "From: Ann <ann@example.com>\r\nSubject: Hi\r\n\r\n";
    // The braces hold the size of the header block, 44 bytes with its closing blank line. FLAGS
    // names \Flagged alone, hence starred and not read below.
    ScriptedServers servers({std::string(kGreeting) + kSelectOk + holds("A0002", 9) +
                             "* 1 FETCH (UID 9 FLAGS (\\Flagged) BODY[HEADER] {" + std::to_string(header.size()) +
                             "}\r\n" + header + ")\r\nA0003 OK\r\nA0004 OK\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());
    auto summary = ops::fetch_header_summary(account(), "INBOX", 9);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->uid, 9u);
    EXPECT_EQ(summary->sender, "Ann <ann@example.com>");
    EXPECT_EQ(summary->subject, "Hi");
    EXPECT_TRUE(summary->starred);
    EXPECT_FALSE(summary->read);
    EXPECT_FALSE(summary->folder.has_value());
    // BODY.PEEK[HEADER] leaves \Seen as it was, so looking a message up does not mark it read on
    // the server.
    EXPECT_EQ(servers.written(0),
              "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 9 (UID)\r\nA0003 UID FETCH 9 (UID FLAGS BODY.PEEK[HEADER])\r\n"
              "A0004 LOGOUT\r\n");
}

// The three blocks build on one row: it starts unread and unstarred, the first sets both flags,
// the second takes the star off, the third fails halfway. Their order matters.
TEST_F(MessageOpsTest, FlagChangesGoSeenFirstThenCache) {
    cache_row("INBOX", 3, false, false);
    {
        ScriptedServers servers(
            {std::string(kGreeting) + kSelectOk + holds("A0002", 3) + "A0003 OK\r\nA0004 OK\r\nA0005 OK\r\n"});
        ops::ScopedImapConnector scoped(servers.connector());
        ASSERT_TRUE(ops::set_server_flags(account(), "INBOX", 3, true, true).ok());
        EXPECT_EQ(servers.written(0),
                  "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 3 (UID)\r\nA0003 UID STORE 3 +FLAGS (\\Seen)\r\n"
                  "A0004 UID STORE 3 +FLAGS (\\Flagged)\r\nA0005 LOGOUT\r\n");
        auto db = open();
        auto rows = cache::list_cached_headers(db, "INBOX", 10, false, std::nullopt);
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_TRUE((*rows)[0].read);
        EXPECT_TRUE((*rows)[0].starred);
    }
    {
        ScriptedServers servers({std::string(kGreeting) + kSelectOk + holds("A0002", 3) + "A0003 OK\r\nA0004 OK\r\n"});
        ops::ScopedImapConnector scoped(servers.connector());
        ASSERT_TRUE(ops::set_server_flags(account(), "INBOX", 3, std::nullopt, false).ok());
        EXPECT_EQ(servers.written(0), "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 3 (UID)\r\n"
                                      "A0003 UID STORE 3 -FLAGS (\\Flagged)\r\nA0004 LOGOUT\r\n");
    }
    {
        // The second STORE fails: the first change stays on the server, the cache is untouched.
        ScriptedServers servers(
            {std::string(kGreeting) + kSelectOk + holds("A0002", 3) + "A0003 OK\r\nA0004 NO read-only\r\n"});
        ops::ScopedImapConnector scoped(servers.connector());
        auto st = ops::set_server_flags(account(), "INBOX", 3, false, true);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "NO Response: read-only");
        // Still the true from the first block: the server accepted read as false, but the cache is
        // written only after both STOREs have succeeded.
        EXPECT_EQ(cached_read("INBOX", 3), true);
    }
}

// Copying comes first, then the \Deleted mark, then the expunge, so a failure before the last step
// leaves the original in its folder. UID EXPUNGE 8 spares other messages that carry the mark, so
// no search is needed.
TEST_F(MessageOpsTest, DeleteCopiesToTrashThenExpungesOnlyThisMessageWithUidplus) {
    cache_row("INBOX", 8, true);
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 8, kMessage).ok());
    const std::string list = "* LIST (\\HasNoChildren) \".\" \"INBOX\"\r\n* LIST (\\HasNoChildren) \".\" \"Trash\"\r\n"
                             "A0003 OK listed\r\n";
    ScriptedServers servers({std::string(kGreetingUidplus) + kSelectOk + holds("A0002", 8) + list +
                             "A0004 OK copied\r\nA0005 OK stored\r\n* 1 EXPUNGE\r\nA0006 OK expunged\r\nA0007 OK\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());
    auto st = ops::delete_message_on_server(account(), "INBOX", 8, false);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(servers.written(0),
              "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 8 (UID)\r\nA0003 LIST \"\" *\r\nA0004 UID COPY 8 \"Trash\"\r\n"
              "A0005 UID STORE 8 +FLAGS (\\Deleted)\r\nA0006 UID EXPUNGE 8\r\nA0007 LOGOUT\r\n");
    auto db = open();
    EXPECT_FALSE(cache::cached_email_exists(db, "INBOX", 8));
    EXPECT_FALSE(cache::read_cached_body(kKey, "INBOX", 8).has_value());
}

TEST_F(MessageOpsTest, DeleteFromTrashOrWithoutTrashExpungesWithoutCopy) {
    const std::string list = "* LIST () \"/\" \"INBOX\"\r\n* LIST () \"/\" \"Trash\"\r\nA0003 OK\r\n";
    // No UIDPLUS: the plain EXPUNGE comes after a look for other messages marked \Deleted (none).
    const std::string rest = "* SEARCH\r\nA0004 OK\r\nA0005 OK\r\nA0006 OK\r\nA0007 OK\r\n";
    // Both LIST answers end at A0003, so the same tail, from the search at A0004 to LOGOUT at
    // A0007, fits both scripts. They differ in whether Trash is listed.
    ScriptedServers servers({std::string(kGreeting) + kSelectOk + holds("A0002", 4) + list + rest,
                             std::string(kGreeting) + kSelectOk + holds("A0002", 4) +
                                 "* LIST () \"/\" \"INBOX\"\r\nA0003 OK\r\n" + rest});
    ops::ScopedImapConnector scoped(servers.connector());
    auto in_trash = ops::delete_message_on_server(account(), "Trash", 4, false);
    ASSERT_TRUE(in_trash.ok()) << in_trash.error();
    // The returned Disposal tells why there was no copy: InTrash as the message was already there,
    // NoTrash further down as the server lists no such folder.
    EXPECT_EQ(*in_trash, mail::Disposal::InTrash);
    // The search goes out before the STORE. After it, UID 4 itself would be among the messages
    // marked \Deleted.
    EXPECT_EQ(servers.written(0), "A0001 SELECT \"Trash\"\r\nA0002 UID FETCH 4 (UID)\r\nA0003 LIST \"\" *\r\n"
                                  "A0004 UID SEARCH DELETED\r\nA0005 UID STORE 4 +FLAGS (\\Deleted)\r\nA0006 EXPUNGE\r\n"
                                  "A0007 LOGOUT\r\n");
    auto no_trash = ops::delete_message_on_server(account(), "INBOX", 4, true);
    ASSERT_TRUE(no_trash.ok()) << no_trash.error();
    EXPECT_EQ(*no_trash, mail::Disposal::NoTrash);
    EXPECT_EQ(servers.written(1), "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 4 (UID)\r\nA0003 LIST \"\" *\r\n"
                                  "A0004 UID SEARCH DELETED\r\nA0005 UID STORE 4 +FLAGS (\\Deleted)\r\nA0006 EXPUNGE\r\n"
                                  "A0007 LOGOUT\r\n");
}

TEST_F(MessageOpsTest, FailedCopyToTrashDeletesNothing) {
    cache_row("INBOX", 8, true);
    const std::string list = "* LIST () \"/\" \"Trash\"\r\nA0003 OK\r\n";
    // Without UIDPLUS the search is A0004 and the copy moves on to A0005, where it is refused.
    // Nothing after that is scripted, since no STORE or EXPUNGE may follow.
    ScriptedServers servers({std::string(kGreeting) + kSelectOk + holds("A0002", 8) + list +
                             "* SEARCH\r\nA0004 OK\r\nA0005 NO [OVERQUOTA] Quota exceeded\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());
    auto st = ops::delete_message_on_server(account(), "INBOX", 8, false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "NO Response: [OVERQUOTA] Quota exceeded");
    EXPECT_EQ(servers.written(0), "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 8 (UID)\r\nA0003 LIST \"\" *\r\n"
                                  "A0004 UID SEARCH DELETED\r\nA0005 UID COPY 8 \"Trash\"\r\n");
    auto db = open();
    EXPECT_TRUE(cache::cached_email_exists(db, "INBOX", 8));
}

// A folder replaced on the server since its messages were cached (another UIDVALIDITY, other
// messages under the same UIDs): reading, flagging and deleting by a cached UID touch nothing on
// the server, drop the folder's cache and say to list the folder again.
TEST_F(MessageOpsTest, ReplacedFolderIsNeverActedOnByACachedUid) {
    // The operations return Results of different types; turning each into a Status lets one table
    // hold them. The error object itself is passed on, because its kind is tested below.
    auto status = [](const auto& result) -> Status {
        if (result) return {};
        return make_error(result.error());
    };
    struct Case {
        const char* name;
        std::function<Status()> act;
    };
    // All but one name UID 2, the cached message. "read not cached" asks for UID 3, which has no
    // row: the folder's recorded UIDVALIDITY alone has to stop it.
    const std::vector<Case> cases = {
        {"read cached", [&] { return status(ops::fetch_message(account(), "INBOX", 2, false, false, false)); }},
        {"read raw cached", [&] { return status(ops::fetch_raw_message(account(), "INBOX", 2, false, false)); }},
        {"read not cached", [&] { return status(ops::fetch_message(account(), "INBOX", 3, false, false, false)); }},
        {"look up", [&] { return status(ops::fetch_header_summary(account(), "INBOX", 2)); }},
        {"flag", [&] { return ops::set_server_flags(account(), "INBOX", 2, true, true); }},
        {"delete", [&] { return status(ops::delete_message_on_server(account(), "INBOX", 2, true)); }},
    };
    for (const auto& c : cases) {
        // Records 6 anew for each case, because the case before it left 7 behind; without this the
        // second case would find the folder unchanged.
        cache_row("INBOX", 2, false, false, 6);
        ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 2, kMessage).ok());
        ScriptedServers servers({std::string(kGreeting) + kSelectOk + "A0002 OK bye\r\n"});
        ops::ScopedImapConnector scoped(servers.connector());
        auto done = c.act();
        ASSERT_FALSE(done.ok()) << c.name;
        EXPECT_TRUE(done.error().is(ErrorKind::FolderReplaced)) << c.name << ": " << done.error();
        EXPECT_NE(done.error().find("List the folder again"), std::string::npos) << done.error();
        EXPECT_EQ(servers.written(0), "A0001 SELECT \"INBOX\"\r\nA0002 LOGOUT\r\n") << c.name;
        auto db = open();
        EXPECT_FALSE(cache::cached_email_exists(db, "INBOX", 2)) << c.name;
        EXPECT_FALSE(cache::read_cached_body(kKey, "INBOX", 2).has_value()) << c.name;
        auto state = cache::get_folder_state(db, "INBOX");
        ASSERT_TRUE(state.ok() && *state);
        EXPECT_EQ((*state)->uidvalidity, 7u) << c.name;  // recorded: the folder is listed afresh under it
    }
}

// A cached message the server no longer has: asked about before anything names it, it leaves the
// cache, and the caller learns it was cached (MessageGone) rather than never there.
TEST_F(MessageOpsTest, MessageGoneFromTheServerLeavesTheCache) {
    cache_row("INBOX", 9, false);
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 9, kMessage).ok());
    // SELECT still reports 7, so the folder is the same one, but A0002 is answered OK without a
    // FETCH item: UID 9 is not in it.
    const std::string gone = std::string(kGreeting) + kSelectOk + "A0002 OK\r\nA0003 OK bye\r\n";
    ScriptedServers servers({gone, gone});
    ops::ScopedImapConnector scoped(servers.connector());
    auto deleted = ops::delete_message_on_server(account(), "INBOX", 9, true);
    ASSERT_FALSE(deleted.ok());
    // The cached row is what makes this MessageGone; the same answer with no row gives the plain
    // error of the second call.
    EXPECT_TRUE(deleted.error().is(ErrorKind::MessageGone)) << deleted.error();
    EXPECT_EQ(servers.written(0), "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 9 (UID)\r\nA0003 LOGOUT\r\n");
    auto db = open();
    EXPECT_FALSE(cache::cached_email_exists(db, "INBOX", 9));
    EXPECT_FALSE(cache::read_cached_body(kKey, "INBOX", 9).has_value());
    // Now that the cache has let it go too, it is a message never seen.
    auto again = ops::fetch_header_summary(account(), "INBOX", 9);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Email not found");
}

// An offline read marks the row in the cache alone, and the folder's change mark goes with it; an
// online read whose \Seen the server refused does the same.
TEST_F(MessageOpsTest, ReadNotToldToTheServerForgetsTheChangeMark) {
    auto mark_of = [&] {
        auto db = open();
        return cache::load_change_mark(db, "INBOX").value().mark;
    };
    // The folder state goes in first, then the mark, built on the one just loaded. The closing
    // ASSERT_TRUE makes sure the mark was taken; otherwise its absence later would prove nothing.
    auto set_mark = [&] {
        auto db = open();
        ASSERT_TRUE(cache::save_folder_state(db, "INBOX", 7, 9, 3, 1, 100).ok());
        ASSERT_TRUE(cache::advance_change_mark(db, "INBOX", cache::load_change_mark(db, "INBOX").value(),
                                               cache::ChangeMark{50, 9, 3, 1, 3})
                        .value());
    };
    cache_row("INBOX", 5, false);
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 5, kMessage).ok());
    set_mark();
    ASSERT_TRUE(ops::fetch_message(account(), "INBOX", 5, false, true, false).ok());
    EXPECT_EQ(cached_read("INBOX", 5), true);
    EXPECT_FALSE(mark_of().has_value());

    // Puts the row back to unread and the mark back in place, as the first half changed both. An
    // already read row would send no STORE, so there would be no refusal to look at.
    cache_row("INBOX", 5, false);
    set_mark();
    ScriptedServers servers({std::string(kGreeting) + kSelectOk + holds("A0002", 5) + "A0003 NO [CANNOT] read-only\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());
    ASSERT_TRUE(ops::fetch_message(account(), "INBOX", 5, false, false, false).ok());
    EXPECT_EQ(cached_read("INBOX", 5), true);
    EXPECT_FALSE(mark_of().has_value());
}
