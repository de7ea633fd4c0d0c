#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <set>

#include "mail/imap/session.hpp"
#include "mail/sync/folder.hpp"
#include "mail/sync/sync_fixture.hpp"

using namespace qel;
using qel::test::SyncTest;

namespace {

class FolderRefreshTest : public SyncTest {
protected:
    Status refresh(uint32_t window, bool offline = false, bool refresh_all = false,
                   const std::string& folder = "INBOX") {
        auto db = sync::sync_folder_for_listing(account, folder, window, offline, refresh_all, server.connector());
        if (!db) return make_error(db.error());
        return {};
    }
    sync::ImapConnector unreachable() {
        return [](const config::EmailConfig&) -> Result<std::unique_ptr<imap::ImapSession>> {
            return make_error("Connection timed out", NetCause::TimedOut);
        };
    }
    std::string joined() const {
        std::string out;
        for (const auto& c : server.commands) out += (out.empty() ? "" : " | ") + c;
        return out;
    }
    static int64_t now() {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

TEST_F(FolderRefreshTest, OfflinePaths) {
    auto missing = refresh(10, true);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Folder 'INBOX' has not been cached yet. Run without --offline first to synchronize.");
    {
        auto db = open();
        ASSERT_TRUE(cache::save_folder_name(db, {"INBOX"}).ok());
    }
    EXPECT_TRUE(refresh(10, true).ok());  // known from the folder list only
    EXPECT_EQ(server.connections, 0);

    // Unreachable server: cached rows answer with the notice; no rows is the connection error.
    server.folder("Sent").add("s");
    ASSERT_TRUE(run(sync::SyncMode::window(10), "Sent", true).ok());
    testing::internal::CaptureStderr();
    auto fallback = sync::sync_folder_for_listing(account, "Sent", 10, false, false, unreachable());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[offline] No answer from " + account.imap_host + ":" + std::to_string(account.imap_port) +
                  " (connection timed out). Displaying cached mail.\n");
    EXPECT_TRUE(fallback.ok());
    auto failed = sync::sync_folder_for_listing(account, "INBOX", 10, false, false, unreachable());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Connection timed out");
}

// A refresh that fails says by its kind whether the cache may answer instead: a connection lost
// mid-fetch does; a cache that refused the rows does not, whatever its words.
TEST_F(FolderRefreshTest, RefreshFailuresTellWhetherTheCacheMayAnswer) {
    for (int i = 0; i < 5; ++i) server.folder("INBOX").add("m" + std::to_string(i));
    ASSERT_TRUE(refresh(10).ok());
    for (int i = 0; i < 5; ++i) server.folder("INBOX").add("new" + std::to_string(i));

    server.drop_after_items = 1;
    auto lost = refresh(10);
    ASSERT_FALSE(lost.ok());
    EXPECT_TRUE(lost.error().is(ErrorKind::ConnectionLost)) << lost.error();
    EXPECT_TRUE(imap::may_answer_from_cache(lost.error()));

    server.reset_drop();
    raw_exec("CREATE TRIGGER refuse BEFORE INSERT ON emails "
             "BEGIN SELECT RAISE(ABORT, 'Network I/O Error: connection reset'); END;");
    auto refused = refresh(10);
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(imap::may_answer_from_cache(refused.error())) << refused.error();
}

TEST_F(FolderRefreshTest, SelectFailureIsAnErrorEvenWithCachedRows) {
    server.folder("Old").add("m");
    ASSERT_TRUE(run(sync::SyncMode::window(10), "Old", true).ok());
    server.folders.clear();
    auto result = refresh(10, false, false, "Old");
    ASSERT_FALSE(result.ok());
    // The server's words (its timings included) give way to the folder's name and where to look.
    EXPECT_EQ(result.error(), "Folder 'Old' does not exist on this account. Run 'qel folders' to view available folders.");
    EXPECT_TRUE(result.error().is(ErrorKind::FolderMissing));
}

TEST_F(FolderRefreshTest, EmptyFolderStoresStateOnly) {
    server.folder("INBOX").uidvalidity = 5;
    server.folder("INBOX").uidnext = 40;
    ASSERT_TRUE(refresh(10).ok());
    EXPECT_EQ(joined(), "SELECT \"INBOX\" | LOGOUT");
    auto st = state();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->uidvalidity, 5u);
    EXPECT_EQ(st->uidnext, 40u);
    EXPECT_EQ(st->total_messages, 0u);
}

TEST_F(FolderRefreshTest, FreshThenDeltaThenUnchanged) {
    auto& inbox = server.folder("INBOX");
    for (int i = 0; i < 100; ++i) inbox.add("m" + std::to_string(i));

    ASSERT_TRUE(refresh(50).ok());
    EXPECT_EQ(joined(), "SELECT \"INBOX\" | FETCH 51:100 (UID FLAGS BODY.PEEK[HEADER]) | LOGOUT");
    EXPECT_EQ(cache_view().size(), 50u);
    EXPECT_EQ(state()->uidnext, 101u);

    // New mail: the window's UIDs and flags by position, the headers of the new messages only, then
    // which of the other cached UIDs to re-check the server still has (an answer that names them),
    // and their flags.
    inbox.add("new1");
    inbox.add("new2");
    server.commands.clear();
    ASSERT_TRUE(refresh(50).ok());
    EXPECT_EQ(server.commands_starting("FETCH"), (std::vector<std::string>{"FETCH 53:102 (UID FLAGS)"}));
    auto fetches = server.commands_starting("UID FETCH");
    ASSERT_EQ(fetches.size(), 3u) << joined();
    EXPECT_EQ(fetches[0], "UID FETCH 101,102 (UID FLAGS BODY.PEEK[HEADER])");
    EXPECT_NE(fetches[1].find("(UID)"), std::string::npos);
    EXPECT_NE(fetches[2].find("(UID FLAGS)"), std::string::npos);
    EXPECT_EQ(cache_view().size(), 52u);
    EXPECT_EQ(state()->uidnext, 103u);

    // Nothing new within a minute of the last refresh: no flag query.
    server.commands.clear();
    ASSERT_TRUE(refresh(50).ok());
    EXPECT_EQ(joined(), "SELECT \"INBOX\" | LOGOUT");

    // Two minutes later the newest max(window, 50) and the unread ones are re-checked.
    raw_exec(fmt::format("UPDATE folders SET last_synced_timestamp = {}", now() - 120));
    {
        auto db = open();
        ASSERT_TRUE(cache::update_cached_flags(db, kKey, "INBOX", 60, true, std::nullopt).ok());
    }
    server.commands.clear();
    ASSERT_TRUE(refresh(10).ok());
    fetches = server.commands_starting("UID FETCH");
    ASSERT_EQ(fetches.size(), 2u) << joined();
    EXPECT_NE(fetches[0].find("(UID)"), std::string::npos);  // which of them the server still has
    EXPECT_EQ(std::count(fetches[1].begin(), fetches[1].end(), ','), 51);  // 52 unread rows
    EXPECT_EQ(cache_view()[9], "60");  // the server says unread again
}

// A refresh of a folder with rows reads the window as the sync does: its UIDs and flags by
// position, and the headers of those not cached, whatever arrived beyond the window.
TEST_F(FolderRefreshTest, NewMailFetchesTheWindowsNewHeadersOnly) {
    auto& inbox = server.folder("INBOX");
    for (int i = 0; i < 100; ++i) inbox.add("m");
    ASSERT_TRUE(refresh(30).ok());
    EXPECT_EQ(cache_view().size(), 30u);

    // Stored UIDNEXT equals the server's but fewer rows than wanted: the window's missing headers.
    server.commands.clear();
    ASSERT_TRUE(refresh(50).ok());
    EXPECT_EQ(server.commands_starting("FETCH"), (std::vector<std::string>{"FETCH 51:100 (UID FLAGS)"}));
    auto fetches = server.commands_starting("UID FETCH");
    ASSERT_FALSE(fetches.empty());
    EXPECT_EQ(fetches[0].substr(0, 16), "UID FETCH 51,52,");
    EXPECT_NE(fetches[0].find(",70 (UID FLAGS BODY.PEEK[HEADER])"), std::string::npos) << fetches[0];
    EXPECT_EQ(cache_view().size(), 50u);

    // A stored UIDNEXT below the server's with nothing new in the window: no header is asked for.
    {
        auto db = open();
        auto st = *state();
        ASSERT_TRUE(cache::save_folder_state(db, "INBOX", st.uidvalidity, st.uidnext - 1, 100, 0, now()).ok());
    }
    server.commands.clear();
    ASSERT_TRUE(refresh(50).ok());
    for (const auto& command : server.commands_starting("UID FETCH"))
        EXPECT_EQ(command.find("BODY.PEEK[HEADER]"), std::string::npos) << command;
    EXPECT_EQ(cache_view().size(), 50u);

    // 100 new messages and a window of 10: only the newest 10 headers.
    for (int i = 0; i < 100; ++i) inbox.add("new");
    server.commands.clear();
    ASSERT_TRUE(refresh(10).ok());
    EXPECT_EQ(server.commands_starting("FETCH"), (std::vector<std::string>{"FETCH 191:200 (UID FLAGS)"}));
    EXPECT_EQ(server.commands_starting("UID FETCH")[0],
              "UID FETCH 191,192,193,194,195,196,197,198,199,200 (UID FLAGS BODY.PEEK[HEADER])");
    EXPECT_EQ(cache_view().size(), 60u);
}

TEST_F(FolderRefreshTest, RefreshAndWindowZero) {
    auto& inbox = server.folder("INBOX");
    for (int i = 0; i < 12; ++i) inbox.add("m");
    ASSERT_TRUE(refresh(5).ok());
    EXPECT_EQ(server.commands_starting("FETCH"), (std::vector<std::string>{"FETCH 8:12 (UID FLAGS BODY.PEEK[HEADER])"}));
    // --refresh reads the window again: its UIDs and flags (headers do not change).
    server.commands.clear();
    ASSERT_TRUE(refresh(5, false, true).ok());
    EXPECT_EQ(server.commands_starting("FETCH"), (std::vector<std::string>{"FETCH 8:12 (UID FLAGS)"}));
    // A window of 0 is the whole folder.
    server.commands.clear();
    ASSERT_TRUE(refresh(0, false, true).ok());
    EXPECT_EQ(server.commands_starting("FETCH"), (std::vector<std::string>{"FETCH 1:12 (UID FLAGS)"}));
    EXPECT_EQ(server.commands_starting("UID FETCH")[0], "UID FETCH 1,2,3,4,5,6,7 (UID FLAGS BODY.PEEK[HEADER])");
    EXPECT_EQ(cache_view().size(), 12u);
}

TEST_F(FolderRefreshTest, UidValidityChangeEmptiesThenRefills) {
    auto& inbox = server.folder("INBOX");
    inbox.uidvalidity = 3;
    for (int i = 0; i < 4; ++i) inbox.add("m");
    ASSERT_TRUE(run(sync::SyncMode::window(10)).ok());
    inbox.uidvalidity = 4;
    inbox.messages.erase(inbox.messages.begin());  // UIDs 2..4 remain, renumbered meaning
    server.commands.clear();
    ASSERT_TRUE(refresh(10).ok());
    EXPECT_EQ(server.commands_starting("FETCH")[0], "FETCH 1:3 (UID FLAGS BODY.PEEK[HEADER])");
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"2", "3", "4"}));  // bodies were dropped with the old UIDs
    EXPECT_EQ(state()->uidvalidity, 4u);
}

// Rows and bodies without a recorded UIDVALIDITY (a run killed before it stored the folder state)
// are not kept under the server's numbering.
TEST_F(FolderRefreshTest, RowsWithoutARecordedUidValidityAreDropped) {
    auto& inbox = server.folder("INBOX");
    inbox.uidvalidity = 3;
    for (int i = 0; i < 3; ++i) inbox.add("old");
    ASSERT_TRUE(run(sync::SyncMode::window(10)).ok());
    raw_exec("UPDATE folders SET uidvalidity = 0");
    inbox.uidvalidity = 4;
    inbox.messages.clear();
    inbox.uidnext = 1;
    for (int i = 0; i < 3; ++i) inbox.add("new");
    ASSERT_TRUE(refresh(10).ok());
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"1", "2", "3"}));  // the old bodies are gone
    EXPECT_EQ(state()->uidvalidity, 4u);
}

TEST_F(FolderRefreshTest, DroppedFetchKeepsTheOldStateAndFails) {
    auto& inbox = server.folder("INBOX");
    for (int i = 0; i < 40; ++i) inbox.add("m");
    server.drop_after_items = 10;
    auto result = refresh(40);
    ASSERT_FALSE(result.ok());
    // Named as the sync names a folder it could not complete.
    EXPECT_EQ(result.error(), "Failed to synchronize folder 'INBOX' of account '" + account.name +
                                  "': Connection lost: The IMAP server unexpectedly terminated the session.");
    EXPECT_TRUE(result.error().is(ErrorKind::ConnectionLost));
    // The UIDVALIDITY is recorded before the first row, but no state claims the folder was seen.
    ASSERT_TRUE(state());
    EXPECT_EQ(state()->uidnext, 0u);
    EXPECT_EQ(state()->last_synced_timestamp, 0);
    server.reset_drop();
    ASSERT_TRUE(refresh(40).ok());
    EXPECT_EQ(cache_view().size(), 40u);
}

// Nothing arrived since the last refresh, yet rows cached besides its window (an older, larger
// window; a refresh cut short; `sync --uid` of old messages) do not make a larger window whole:
// the refresh asks for what the window it shows lacks, and the one after it asks for nothing.
TEST_F(FolderRefreshTest, TheShortcutCountsTheWindowItShows) {
    struct Case {
        const char* name;
        std::function<void(test::FakeFolder&)> before;  // leaves rows besides a window of 10
    };
    const std::vector<Case> cases = {
        {"an older window of 100, then 100 new and a window of 10",
         [&](auto& inbox) {
             ASSERT_TRUE(refresh(100).ok());
             for (int i = 0; i < 100; ++i) inbox.add("new");
             ASSERT_TRUE(refresh(10).ok());
         }},
        {"a window of 50 cut short after 100 new and a window of 10",
         [&](auto& inbox) {
             ASSERT_TRUE(refresh(40).ok());
             for (int i = 0; i < 100; ++i) inbox.add("new");
             ASSERT_TRUE(refresh(10).ok());
             server.drop_after_items = 50 + 20;  // the window's flags, then 20 of its 40 new headers
             ASSERT_FALSE(refresh(50).ok());
             server.reset_drop();
             ASSERT_TRUE(refresh(10).ok());
         }},
        {"sync --uid of old messages after a window of 10",
         [&](auto&) {
             ASSERT_TRUE(refresh(10).ok());
             std::vector<uint32_t> old(60);
             std::iota(old.begin(), old.end(), 1u);
             ASSERT_TRUE(run(sync::SyncMode::targeted(old), "INBOX", true).ok());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        server.folders.clear();
        auto& inbox = server.folder("INBOX");
        for (int i = 0; i < 100; ++i) inbox.add("m");
        c.before(inbox);
        const uint32_t top = inbox.uidnext - 1;
        ASSERT_GE(cache_view().size(), 50u);
        server.commands.clear();
        ASSERT_TRUE(refresh(50).ok());
        EXPECT_EQ(server.commands_starting("FETCH"),
                  (std::vector<std::string>{fmt::format("FETCH {}:{} (UID FLAGS)", inbox.messages.size() - 49,
                                                        inbox.messages.size())}))
            << joined();
        std::set<std::string> cached;
        for (const auto& uid : cache_view()) cached.insert(uid);
        for (uint32_t uid = top - 49; uid <= top; ++uid) EXPECT_TRUE(cached.count(std::to_string(uid))) << uid;
        // Now the window of 50, and any smaller one, is whole: nothing more is asked for.
        for (uint32_t window : {50u, 10u}) {
            server.commands.clear();
            ASSERT_TRUE(refresh(window).ok());
            EXPECT_EQ(joined(), "SELECT \"INBOX\" | LOGOUT");
        }
    }
}

// A sync's window vouches for the listing as the listing's own does; a message expunged since
// makes the folder another one.
TEST_F(FolderRefreshTest, ASyncedWindowServesTheListingUntilTheFolderChanges) {
    auto& inbox = server.folder("INBOX");
    for (int i = 0; i < 30; ++i) inbox.add("m");
    ASSERT_TRUE(run(sync::SyncMode::window(20)).ok());
    server.commands.clear();
    ASSERT_TRUE(refresh(20).ok());
    EXPECT_EQ(joined(), "SELECT \"INBOX\" | LOGOUT");
    inbox.messages.pop_back();
    server.commands.clear();
    ASSERT_TRUE(refresh(20).ok());
    EXPECT_EQ(server.commands_starting("FETCH"), (std::vector<std::string>{"FETCH 10:29 (UID FLAGS)"})) << joined();
    EXPECT_EQ(cache_view().front(), "10");
}
