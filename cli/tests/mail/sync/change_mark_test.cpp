// A window sync on a server with mod-sequences (CONDSTORE and ESEARCH): after a complete run the
// next one asks only for what changed, and the cache ends as a full re-read of the window would
// leave it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/ops/imap_connector.hpp"
#include "mail/ops/message_ops.hpp"
#include "mail/sync/sync_fixture.hpp"

using namespace qel;
using qel::sync::SyncMode;
using qel::test::join;
using qel::test::SyncTest;

namespace {

class ChangeMarkTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        server.condstore = true;
        inbox = &server.folder("INBOX");
        for (int i = 1; i <= 10; ++i) inbox->add("m" + std::to_string(i));
    }

    std::optional<cache::ChangeMark> mark() {
        auto db = open();
        auto found = cache::load_change_mark(db, "INBOX");
        EXPECT_TRUE(found.ok());
        if (!found.ok() || !found->mark) return std::nullopt;
        // Every mark records the body directory it vouches for; the rest is compared here.
        EXPECT_NE(found->mark->bodies, 0);
        found->mark->bodies = 0;
        return found->mark;
    }

    // The commands of one window run after its SELECT, up to LOGOUT.
    std::string run_window(uint32_t number, sync::AccountSyncStats* stats = nullptr) {
        server.commands.clear();
        auto result = run_ok(SyncMode::window(number));
        if (stats != nullptr) *stats = result;
        EXPECT_TRUE(result.failed_folders.empty()) << result.failed_folders[0].error;
        std::vector<std::string> after;
        bool selected = false;
        for (const auto& c : server.commands) {
            if (selected && c != "LOGOUT") after.push_back(c);
            selected = selected || c.rfind("SELECT", 0) == 0;
        }
        return join(after);
    }

    qel::test::FakeFolder* inbox = nullptr;
};

}  // namespace

TEST_F(ChangeMarkTest, ReSyncAsksOnlyForWhatChangedSinceTheLastCompleteRun) {
    EXPECT_EQ(run_window(8), "FETCH 3:10 (UID FLAGS BODY.PEEK[HEADER]) | UID FETCH 3,4,5,6,7,8,9,10 (BODY.PEEK[])");
    EXPECT_EQ(server.commands[2], "SELECT \"INBOX\" (CONDSTORE)");
    EXPECT_EQ(mark(), (cache::ChangeMark{11, 11, 10, 3, 8}));

    // Nothing changed, and a window no larger: nothing is asked for.
    EXPECT_EQ(run_window(8), "");
    EXPECT_EQ(run_window(5), "");
    EXPECT_EQ(mark(), (cache::ChangeMark{11, 11, 10, 3, 8}));

    // Another client: flags of two messages, one expunged, two delivered. The window (8 of 11)
    // is now UIDs 5..12: their flags changed since the mark, and the new messages whole.
    inbox->set_flags(5, {"\\Seen"});
    inbox->set_flags(2, {"\\Seen"});  // below the window: left alone, as a full re-read would
    inbox->expunge(4);                 // below the window too: its row stays
    inbox->add("m11");
    inbox->add("m12");
    sync::AccountSyncStats stats;
    EXPECT_EQ(run_window(8, &stats),
              "UID SEARCH RETURN (ALL) 4:11 | UID FETCH 5:* (UID FLAGS) (CHANGEDSINCE 11) | "
              "UID FETCH 11,12 (UID FLAGS BODY.PEEK[])");
    EXPECT_EQ(stats.folders[0].flags_updated, 1u);
    EXPECT_EQ(stats.folders[0].new_headers, 2u);
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"3b", "4b", "5br", "6b", "7b", "8b", "9b", "10b", "11b", "12b"}));
    EXPECT_EQ(mark(), (cache::ChangeMark{16, 13, 11, 5, 8}));

    // Expunges pull messages below the marked window into it: those get their flags in full and,
    // when not cached, their headers and bodies.
    inbox->expunge(5);
    inbox->expunge(6);
    inbox->expunge(7);
    inbox->set_flags(1, {"\\Seen"});
    inbox->set_flags(3, {"\\Seen"});
    EXPECT_EQ(run_window(8, &stats),
              "UID SEARCH RETURN (ALL) 1:8 | UID FETCH 5:* (UID FLAGS) (CHANGEDSINCE 16) | UID FETCH 1:4 (UID FLAGS) | "
              "UID FETCH 1,2 (UID FLAGS BODY.PEEK[])");
    EXPECT_EQ(stats.folders[0].flags_updated, 1u);  // UID 3; 1 and 2 arrive with their headers
    // The window now holds the whole folder: the expunged messages (4 below the last window, 5 to
    // 7 inside it) leave the cache.
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"1br", "2br", "3br", "8b", "9b", "10b", "11b", "12b"}));
    EXPECT_EQ(mark(), (cache::ChangeMark{21, 13, 8, 1, 8}));

    // A larger window than the mark vouches for reads the part below it in full.
    inbox->add("m13");
    EXPECT_EQ(run_window(20), "UID SEARCH RETURN (ALL) 1:9 | UID FETCH 1:* (UID FLAGS) (CHANGEDSINCE 21) | "
                              "UID FETCH 13 (UID FLAGS BODY.PEEK[])");
    EXPECT_EQ(mark(), (cache::ChangeMark{22, 14, 9, 1, 9}));
}

// A body file removed, or one a crash left empty, in a folder nothing changed in since the mark:
// the mark no longer vouches for the bodies, so the window is read again and the body fetched.
TEST_F(ChangeMarkTest, ABrokenBodyFileIsFetchedAgainThoughNothingChanged) {
    run_window(8);
    for (bool empty : {false, true}) {
        const auto path = cache::cached_body_path(kKey, "INBOX", 5);
        std::filesystem::remove(path);
        if (empty) write_text(path, "");
        const std::string asked = run_window(8);
        EXPECT_NE(asked.find("UID FETCH 5 (BODY.PEEK[])"), std::string::npos) << asked;
        EXPECT_GT(std::filesystem::file_size(path), 0u);
        EXPECT_EQ(run_window(8), "");  // the new mark vouches for it again
    }
}

// A run cut short keeps the previous mark: the next run still asks for every change since it,
// and for the messages delivered since that the cut run did not fetch.
// Every window waits for the listing of the body files, a re-sync of a folder nothing changed in
// too: it checks the bodies of its window by that listing, whatever the mark says of them.
TEST_F(ChangeMarkTest, AnUnchangedWindowChecksItsBodiesByTheListing) {
    run_window(8);
    auto listed_syncs = [&] {
        auto client = server.connector()(account);
        EXPECT_TRUE(client.ok());
        sync::SyncSession session(**client);
        auto db = open();
        sync::AccountSyncStats stats;
        int asked = 0;
        EXPECT_TRUE(sync::sync_listed_folders(session, db, kKey, account.name, "INBOX", false, SyncMode::window(8), stats,
                                              nullptr, [&]() -> cache::AccountBodyFiles* {
                                                  ++asked;
                                                  return nullptr;
                                              })
                        .ok());
        EXPECT_TRUE(stats.failed_folders.empty());
        return asked;
    };
    EXPECT_EQ(listed_syncs(), 1);
    inbox->add("m11");
    EXPECT_GE(listed_syncs(), 1);
    EXPECT_EQ(cache_view().back(), "11b");
}

TEST_F(ChangeMarkTest, RunCutShortKeepsThePreviousMark) {
    run_window(10);
    const auto first = mark();
    ASSERT_TRUE(first);
    inbox->set_flags(9, {"\\Flagged"});
    for (int i = 11; i <= 14; ++i) inbox->add("m" + std::to_string(i));
    server.drop_after_items = 7;  // 5 flags, then 2 of the 4 new messages
    auto cut = run(SyncMode::window(10));
    ASSERT_TRUE(cut.ok());
    ASSERT_EQ(cut->failed_folders.size(), 1u);
    EXPECT_EQ(mark(), first);

    server.reset_drop();
    inbox->set_flags(10, {"\\Seen"});
    // The cut run wrote bodies after the mark was made, so the mark no longer speaks for the body
    // directory: the window is read whole once.
    EXPECT_EQ(run_window(10), "FETCH 5:14 (UID FLAGS) | UID FETCH 13,14 (UID FLAGS BODY.PEEK[])");
    auto view = cache_view();
    EXPECT_EQ(std::vector<std::string>(view.begin() + 4, view.end()),
              (std::vector<std::string>{"5b", "6b", "7b", "8b", "9b", "10br", "11b", "12b", "13b", "14b"}));
    EXPECT_EQ(mark(), (cache::ChangeMark{17, 15, 14, 5, 10}));
}

// The new messages' FETCH is on the wire before the changed flags are written, so the server
// answers it while the cache is busy; the flags still reach the cache before those rows, and a
// refused FETCH fails the folder as before, keeping the written flags and the mark.
TEST_F(ChangeMarkTest, NewMessagesAreAskedForBeforeTheFlagsAreWritten) {
    run_window(10);
    const auto first = mark();
    ASSERT_TRUE(first);
    inbox->set_flags(9, {"\\Seen"});
    inbox->add("m11");
    std::vector<std::string> seen_by_fetch;
    server.before_command = [&](int, const std::string& line) {
        if (line.find("BODY.PEEK[]") != std::string::npos) seen_by_fetch = cache_view();
    };
    EXPECT_EQ(run_window(10), "UID SEARCH RETURN (ALL) 2:11 | UID FETCH 2:* (UID FLAGS) (CHANGEDSINCE 11) | "
                              "UID FETCH 11 (UID FLAGS BODY.PEEK[])");
    ASSERT_EQ(seen_by_fetch.size(), 10u);
    EXPECT_EQ(seen_by_fetch[8], "9b");  // not yet written when the FETCH went out
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"1b", "2b", "3b", "4b", "5b", "6b", "7b", "8b", "9br", "10b",
                                                      "11b"}));

    // A refused FETCH: the flags are written all the same, the folder fails as before.
    const auto second = mark();
    inbox->set_flags(10, {"\\Seen"});
    inbox->add("m12");
    server.refuse = [](const std::string& c) { return c.find("BODY.PEEK[]") != std::string::npos; };
    auto refused = run_ok(SyncMode::window(10));
    ASSERT_EQ(refused.failed_folders.size(), 1u);
    EXPECT_NE(refused.failed_folders[0].error.find("refused"), std::string::npos) << refused.failed_folders[0].error;
    EXPECT_EQ(cache_view()[9], "10br");
    EXPECT_EQ(cache_view().size(), 11u);
    EXPECT_EQ(mark(), second);
}

// Where the server cannot vouch for what changed, the window is read in full as without
// mod-sequences, and the cache is the same.
TEST_F(ChangeMarkTest, FallsBackToTheWholeWindowWhereChangesCannotBeTrusted) {
    struct Case {
        const char* what;
        std::function<void(qel::test::FakeImapServer&, qel::test::FakeFolder&)> change;
        bool marked_after;
    };
    const Case cases[] = {
        {"the folder keeps no mod-sequences", [](auto&, auto& f) { f.no_modseq = true; }, false},
        {"HIGHESTMODSEQ went back", [](auto&, auto& f) { f.highest_modseq = 5; }, true},
        {"the compact search is refused",
         [](auto& s, auto&) { s.refuse = [](const std::string& c) { return c.rfind("UID SEARCH", 0) == 0; }; }, true},
        {"CHANGEDSINCE is refused",
         [](auto& s, auto&) { s.refuse = [](const std::string& c) { return c.find("CHANGEDSINCE") != std::string::npos; }; },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(cache::account_cache_dir(kKey));
        server.refuse = nullptr;
        inbox->no_modseq = false;
        inbox->highest_modseq = 30;
        run_window(10);
        ASSERT_TRUE(mark());
        c.change(server, *inbox);
        inbox->set_flags(3, {"\\Seen"});
        const std::string commands = run_window(10);
        EXPECT_NE(commands.find("FETCH 1:10 (UID FLAGS)"), std::string::npos) << commands;
        EXPECT_EQ(cache_view()[2], "3br");
        EXPECT_EQ(mark().has_value(), c.marked_after);
        inbox->messages[2].flags = {};
    }
}

// Headers only, and the other strategies, select without CONDSTORE and leave the mark alone.
TEST_F(ChangeMarkTest, OnlyAWindowWithBodiesUsesTheMark) {
    run_window(10);
    const auto first = mark();
    inbox->add("m11");
    server.commands.clear();
    run_ok(SyncMode::window(10), "INBOX", true);
    EXPECT_EQ(server.commands[2], "SELECT \"INBOX\"");
    run_ok(SyncMode::fill_missing(5));
    EXPECT_EQ(mark(), first);
    // The message the other runs cached is still looked at; the body the fill-missing run wrote
    // changed the body directory the mark speaks for, so the window is read whole once.
    EXPECT_EQ(run_window(10), "FETCH 2:11 (UID FLAGS)");
    EXPECT_EQ(cache_view().back(), "11b");
}

// A read made in the cache alone while a sync runs (offline, or online with a \Seen the server
// refused): the mark that sync leaves must not vouch for the changed row, so the next sync reads
// the window's flags again and the row follows the server.
TEST_F(ChangeMarkTest, AReadTheServerWasNotToldOfDuringASyncIsNotHiddenByItsMark) {
    for (const bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "read offline" : "read online, \\Seen refused");
        std::filesystem::remove_all(cache::account_cache_dir(kKey));
        server.before_command = nullptr;
        run_window(8);
        ASSERT_TRUE(mark());
        inbox->add("m" + std::to_string(inbox->uidnext));
        // Once the running sync has loaded its mark, UID 5 (cached, unread) is read.
        bool read = false;
        server.before_command = [&](int connection, const std::string& line) {
            if (read || connection != server.connections || line.rfind("UID SEARCH RETURN (ALL)", 0) != 0) return;
            read = true;
            ops::ScopedImapConnector scoped(server.connector());
            auto shown = ops::fetch_message(account, "INBOX", 5, false, offline, false);
            EXPECT_TRUE(shown.ok()) << shown.error();
        };
        auto uid5 = [&] {
            for (const auto& row : cache_view())
                if (row.rfind("5", 0) == 0 && (row.size() == 1 || !std::isdigit(static_cast<unsigned char>(row[1]))))
                    return row;
            return std::string();
        };
        run_window(8);
        server.before_command = nullptr;
        ASSERT_TRUE(read);
        EXPECT_EQ(uid5(), "5br");
        EXPECT_FALSE(mark());
        // UID 5 is still unread on the server (offline, or its STORE was refused: the fake server
        // knows no STORE); the next sync reads the whole window's flags and says so.
        const std::string commands = run_window(8);
        EXPECT_EQ(commands.find("CHANGEDSINCE"), std::string::npos) << commands;
        EXPECT_EQ(uid5(), "5b");
        EXPECT_TRUE(mark());
    }
}
