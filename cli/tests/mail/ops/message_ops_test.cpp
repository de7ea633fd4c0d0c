// Server message operations against scripted IMAP peers, with a real cache in a temp directory.

#include "mail/ops/message_ops.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "mail/cache/body_files.hpp"
#include "mail/cache/cache_fixture.hpp"
#include "mail/cache/records.hpp"
#include "mail/imap/scripted_transport.hpp"
#include "mail/ops/imap_connector.hpp"

using namespace qel;

namespace {

constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1] ready\r\n";
constexpr const char* kGreetingUidplus = "* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n";
constexpr const char* kSelectOk = "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\nA0001 OK [READ-WRITE] selected\r\n";

// One scripted server per connection, in order; records what the client wrote on each.
class ScriptedServers {
public:
    explicit ScriptedServers(std::vector<std::string> scripts) : pending_(scripts.begin(), scripts.end()) {}

    ops::ImapConnector connector() {
        return [this](const config::EmailConfig&) -> Result<std::unique_ptr<imap::ImapSession>> {
            if (pending_.empty()) return make_error("Connection refused (os error 111)");
            std::string script = std::move(pending_.front());
            pending_.pop_front();
            written_.emplace_back();
            auto client = std::make_unique<imap::ImapSession>(
                std::make_unique<test::ScriptedTransport>(std::move(script), &written_.back()));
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
    config::EmailConfig account() const {
        config::EmailConfig c;
        c.name = "work";
        c.username = kAccountUser;
        c.imap_host = kAccountHost;
        return c;
    }

    void cache_row(const std::string& folder, uint32_t uid, bool read, bool starred = false) {
        auto db = open();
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

    std::optional<bool> cached_read(const std::string& folder, uint32_t uid) {
        auto db = open();
        auto flag = cache::get_cached_read_flag(db, folder, uid);
        return flag ? *flag : std::nullopt;
    }
};

const std::string kMessage = "From: ann@example.com\r\nSubject: Hi\r\n\r\nHello there\r\n";

}  // namespace

TEST_F(MessageOpsTest, CachedBodyOfflineNeedsNoServerAndMarksRowRead) {
    cache_row("INBOX", 5, false);
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 5, kMessage).ok());
    ScriptedServers servers({});
    ops::ScopedImapConnector scoped(servers.connector());

    auto raw = ops::fetch_raw_message(account(), "INBOX", 5, true, false);
    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_EQ(*raw, kMessage);
    EXPECT_EQ(servers.connections(), 0u);
    EXPECT_EQ(cached_read("INBOX", 5), true);

    auto parsed = ops::fetch_message(account(), "INBOX", 5, false, true, false);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_NE(parsed->body.find("Hello there"), std::string::npos);
    EXPECT_EQ(servers.connections(), 0u);
}

TEST_F(MessageOpsTest, CachedUnreadBodyOnlineSetsSeenOverSecondConnectionOnlyOnce) {
    cache_row("INBOX", 5, false);
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 5, kMessage).ok());
    ScriptedServers servers({std::string(kGreeting) + kSelectOk +
                             "* 1 FETCH (UID 5 FLAGS (\\Seen))\r\nA0002 OK stored\r\n* BYE\r\nA0003 OK bye\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());

    ASSERT_TRUE(ops::fetch_message(account(), "INBOX", 5, false, false, false).ok());
    ASSERT_EQ(servers.connections(), 1u);
    EXPECT_EQ(servers.written(0),
              "A0001 SELECT \"INBOX\"\r\nA0002 UID STORE 5 +FLAGS (\\Seen)\r\nA0003 LOGOUT\r\n");
    EXPECT_EQ(cached_read("INBOX", 5), true);

    // Already read in the cache: no connection at all.
    ASSERT_TRUE(ops::fetch_raw_message(account(), "INBOX", 5, false, false).ok());
    EXPECT_EQ(servers.connections(), 1u);
}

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
    ScriptedServers servers({std::string(kGreeting) + kSelectOk + "* 1 FETCH (UID 42 BODY[] {" +
                             std::to_string(kMessage.size()) + "}\r\n" + kMessage + " FLAGS (\\Seen))\r\n" +
                             "A0002 OK fetched\r\nA0003 OK bye\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());

    auto message = ops::fetch_message(account(), "Archive", 42, false, false, false);
    ASSERT_TRUE(message.ok()) << message.error();
    ASSERT_EQ(servers.connections(), 1u);
    EXPECT_EQ(servers.written(0), "A0001 SELECT \"Archive\"\r\nA0002 UID FETCH 42 (BODY[])\r\nA0003 LOGOUT\r\n");
    EXPECT_EQ(cache::read_cached_body(kKey, "Archive", 42), kMessage);
    auto db = open();
    EXPECT_TRUE(cache::cached_body_exists(db, kKey, "Archive", 42));
    EXPECT_EQ(cached_read("Archive", 42), true);
}

TEST_F(MessageOpsTest, MissingMessageAndServerFailures) {
    struct Case {
        const char* name;
        std::string script;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no FETCH item", std::string(kGreeting) + kSelectOk + "A0002 OK nothing\r\n", "Email not found"},
        {"only another message's update",
         std::string(kGreeting) + kSelectOk + "* 2 FETCH (UID 77 FLAGS (\\Seen))\r\nA0002 OK done\r\n",
         "Email not found"},
        {"SELECT refused", std::string(kGreeting) + "A0001 NO [NONEXISTENT] Mailbox doesn't exist\r\n",
         "NO Response: [NONEXISTENT] Mailbox doesn't exist"},
        {"FETCH refused", std::string(kGreeting) + kSelectOk + "A0002 BAD bad set\r\n", "BAD Response: bad set"},
        {"dropped mid-FETCH", std::string(kGreeting) + kSelectOk + "* 1 FETCH (UID 9 BODY[] {500}\r\nFrom: a",
         "Connection lost"},
    };
    for (const auto& c : cases) {
        ScriptedServers servers({c.script, c.script});
        ops::ScopedImapConnector scoped(servers.connector());
        auto message = ops::fetch_message(account(), "INBOX", 9, false, false, false);
        ASSERT_FALSE(message.ok()) << c.name;
        EXPECT_NE(message.error().find(c.error), std::string::npos) << c.name << ": " << message.error();
        auto summary = ops::fetch_header_summary(account(), "INBOX", 9);
        ASSERT_FALSE(summary.ok()) << c.name;
        EXPECT_NE(summary.error().find(c.error), std::string::npos) << c.name << ": " << summary.error();
    }
    EXPECT_FALSE(cache::read_cached_body(kKey, "INBOX", 9).has_value());

    ScriptedServers none({});
    ops::ScopedImapConnector scoped(none.connector());
    auto refused = ops::set_server_flags(account(), "INBOX", 9, true, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Connection refused (os error 111)");  // the connection text, unchanged
}

TEST_F(MessageOpsTest, HeaderSummaryPeeksAndKeepsFolderAbsent) {
    const std::string header = "From: Ann <ann@example.com>\r\nSubject: Hi\r\n\r\n";
    ScriptedServers servers({std::string(kGreeting) + kSelectOk + "* 1 FETCH (UID 9 FLAGS (\\Flagged) BODY[HEADER] {" +
                             std::to_string(header.size()) + "}\r\n" + header + ")\r\nA0002 OK\r\nA0003 OK\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());
    auto summary = ops::fetch_header_summary(account(), "INBOX", 9);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->uid, 9u);
    EXPECT_EQ(summary->sender, "Ann <ann@example.com>");
    EXPECT_EQ(summary->subject, "Hi");
    EXPECT_TRUE(summary->starred);
    EXPECT_FALSE(summary->read);
    EXPECT_FALSE(summary->folder.has_value());
    EXPECT_EQ(servers.written(0),
              "A0001 SELECT \"INBOX\"\r\nA0002 UID FETCH 9 (UID FLAGS BODY.PEEK[HEADER])\r\nA0003 LOGOUT\r\n");
}

TEST_F(MessageOpsTest, FlagChangesGoSeenFirstThenCache) {
    cache_row("INBOX", 3, false, false);
    {
        ScriptedServers servers({std::string(kGreeting) + kSelectOk + "A0002 OK\r\nA0003 OK\r\nA0004 OK\r\n"});
        ops::ScopedImapConnector scoped(servers.connector());
        ASSERT_TRUE(ops::set_server_flags(account(), "INBOX", 3, true, true).ok());
        EXPECT_EQ(servers.written(0),
                  "A0001 SELECT \"INBOX\"\r\nA0002 UID STORE 3 +FLAGS (\\Seen)\r\n"
                  "A0003 UID STORE 3 +FLAGS (\\Flagged)\r\nA0004 LOGOUT\r\n");
        auto db = open();
        auto rows = cache::list_cached_headers(db, "INBOX", 10, false, std::nullopt);
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_TRUE((*rows)[0].read);
        EXPECT_TRUE((*rows)[0].starred);
    }
    {
        ScriptedServers servers({std::string(kGreeting) + kSelectOk + "A0002 OK\r\nA0003 OK\r\n"});
        ops::ScopedImapConnector scoped(servers.connector());
        ASSERT_TRUE(ops::set_server_flags(account(), "INBOX", 3, std::nullopt, false).ok());
        EXPECT_EQ(servers.written(0),
                  "A0001 SELECT \"INBOX\"\r\nA0002 UID STORE 3 -FLAGS (\\Flagged)\r\nA0003 LOGOUT\r\n");
    }
    {
        // The second STORE fails: the first change stays on the server, the cache is untouched.
        ScriptedServers servers({std::string(kGreeting) + kSelectOk + "A0002 OK\r\nA0003 NO read-only\r\n"});
        ops::ScopedImapConnector scoped(servers.connector());
        auto st = ops::set_server_flags(account(), "INBOX", 3, false, true);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "NO Response: read-only");
        EXPECT_EQ(cached_read("INBOX", 3), true);
    }
}

TEST(ChooseTrashFolder, AttributeThenNameInServerOrder) {
    auto entry = [](std::string name, std::vector<std::string> attributes = {}) {
        imap::ListEntry e;
        e.name = std::move(name);
        e.attributes = std::move(attributes);
        return e;
    };
    EXPECT_EQ(ops::choose_trash_folder({entry("INBOX"), entry("INBOX.Trash"), entry("Deleted Items")}), "INBOX.Trash");
    EXPECT_EQ(ops::choose_trash_folder({entry("Deleted Items"), entry("Trash")}), "Deleted Items");
    EXPECT_EQ(ops::choose_trash_folder({entry("Deleted Items"), entry("Papierkorb", {"\\HasNoChildren", "\\Trash"})}),
              "Papierkorb");
    EXPECT_EQ(ops::choose_trash_folder({entry("Trash", {"\\Noselect"}), entry("Old TRASH")}), "Old TRASH");
    EXPECT_EQ(ops::choose_trash_folder({entry("INBOX"), entry("Sent")}), std::nullopt);
    // The trash of the "INBOX." layout, not a trash nested below another folder listed first.
    EXPECT_EQ(ops::choose_trash_folder({entry("INBOX"), entry("INBOX.Projects.Trash"), entry("INBOX.Trash")}),
              "INBOX.Trash");
}

TEST_F(MessageOpsTest, DeleteCopiesToTrashThenExpungesOnlyThisMessageWithUidplus) {
    cache_row("INBOX", 8, true);
    ASSERT_TRUE(cache::write_cached_body(kKey, "INBOX", 8, kMessage).ok());
    const std::string list = "* LIST (\\HasNoChildren) \".\" \"INBOX\"\r\n* LIST (\\HasNoChildren) \".\" \"Trash\"\r\n"
                             "A0002 OK listed\r\n";
    ScriptedServers servers({std::string(kGreetingUidplus) + kSelectOk + list +
                             "A0003 OK copied\r\nA0004 OK stored\r\n* 1 EXPUNGE\r\nA0005 OK expunged\r\nA0006 OK\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());
    auto st = ops::delete_message_on_server(account(), "INBOX", 8);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(servers.written(0),
              "A0001 SELECT \"INBOX\"\r\nA0002 LIST \"\" *\r\nA0003 UID COPY 8 \"Trash\"\r\n"
              "A0004 UID STORE 8 +FLAGS (\\Deleted)\r\nA0005 UID EXPUNGE 8\r\nA0006 LOGOUT\r\n");
    auto db = open();
    EXPECT_FALSE(cache::cached_email_exists(db, "INBOX", 8));
    EXPECT_FALSE(cache::read_cached_body(kKey, "INBOX", 8).has_value());
}

TEST_F(MessageOpsTest, DeleteFromTrashOrWithoutTrashExpungesWithoutCopy) {
    const std::string list = "* LIST () \"/\" \"INBOX\"\r\n* LIST () \"/\" \"Trash\"\r\nA0002 OK\r\n";
    // No UIDPLUS: the plain EXPUNGE comes after a look for other messages marked \Deleted (none).
    const std::string rest = "* SEARCH\r\nA0003 OK\r\nA0004 OK\r\nA0005 OK\r\nA0006 OK\r\n";
    ScriptedServers servers({std::string(kGreeting) + kSelectOk + list + rest,
                             std::string(kGreeting) + kSelectOk + "* LIST () \"/\" \"INBOX\"\r\nA0002 OK\r\n" + rest});
    ops::ScopedImapConnector scoped(servers.connector());
    ASSERT_TRUE(ops::delete_message_on_server(account(), "Trash", 4).ok());
    EXPECT_EQ(servers.written(0), "A0001 SELECT \"Trash\"\r\nA0002 LIST \"\" *\r\nA0003 UID SEARCH DELETED\r\n"
                                  "A0004 UID STORE 4 +FLAGS (\\Deleted)\r\nA0005 EXPUNGE\r\nA0006 LOGOUT\r\n");
    ASSERT_TRUE(ops::delete_message_on_server(account(), "INBOX", 4).ok());
    EXPECT_EQ(servers.written(1), "A0001 SELECT \"INBOX\"\r\nA0002 LIST \"\" *\r\nA0003 UID SEARCH DELETED\r\n"
                                  "A0004 UID STORE 4 +FLAGS (\\Deleted)\r\nA0005 EXPUNGE\r\nA0006 LOGOUT\r\n");
}

TEST_F(MessageOpsTest, FailedCopyToTrashDeletesNothing) {
    cache_row("INBOX", 8, true);
    const std::string list = "* LIST () \"/\" \"Trash\"\r\nA0002 OK\r\n";
    ScriptedServers servers({std::string(kGreeting) + kSelectOk + list +
                             "* SEARCH\r\nA0003 OK\r\nA0004 NO [OVERQUOTA] Quota exceeded\r\n"});
    ops::ScopedImapConnector scoped(servers.connector());
    auto st = ops::delete_message_on_server(account(), "INBOX", 8);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "NO Response: [OVERQUOTA] Quota exceeded");
    EXPECT_EQ(servers.written(0), "A0001 SELECT \"INBOX\"\r\nA0002 LIST \"\" *\r\nA0003 UID SEARCH DELETED\r\n"
                                  "A0004 UID COPY 8 \"Trash\"\r\n");
    auto db = open();
    EXPECT_TRUE(cache::cached_email_exists(db, "INBOX", 8));
}
