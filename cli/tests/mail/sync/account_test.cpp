#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "mail/cache/sync_lock.hpp"
#include "mail/sync/progress.hpp"
#include "mail/sync/strategies.hpp"
#include "mail/sync/sync_fixture.hpp"

using namespace qel;
using qel::sync::SyncMode;
using qel::test::join;
using qel::test::SyncTest;

namespace {

// While it lives, no file of this process grows past `bytes`: a write beyond fails with EFBIG,
// as one on a full disk fails with ENOSPC (the signal that would end the process is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = old_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit old_ {};
    void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace

TEST_F(SyncTest, WindowFetchesNewestHeadersThenMissingBodies) {
    auto& inbox = server.folder("INBOX");
    inbox.uidvalidity = 7;
    inbox.add("one", {"\\Seen"});
    inbox.add("two");
    inbox.add("three", {"\\Flagged"});

    auto stats = run_ok(SyncMode::window(10));
    EXPECT_EQ(join(server.commands),
              "LIST \"\" * | SELECT \"INBOX\" | FETCH 1:3 (UID FLAGS BODY.PEEK[HEADER]) | "
              "UID FETCH 1,2,3 (BODY.PEEK[]) | LOGOUT");
    EXPECT_EQ(stats.account, "work");
    EXPECT_EQ(stats.mode, "window");
    ASSERT_EQ(stats.folders.size(), 1u);
    const auto& f = stats.folders[0];
    EXPECT_EQ(f.folder, "INBOX");
    EXPECT_EQ(f.new_headers, 3u);
    EXPECT_EQ(f.bodies_downloaded, 3u);
    EXPECT_EQ(f.total_messages, 3u);
    EXPECT_EQ(f.unread_messages, 2u);
    EXPECT_EQ(f.window, 10u);
    EXPECT_FALSE(f.flags_verified);
    EXPECT_EQ(stats.total_new_headers, 3u);
    EXPECT_EQ(stats.total_bodies_downloaded, 3u);
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"1br", "2b", "3b"}));
    auto st = state();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->uidvalidity, 7u);
    EXPECT_EQ(st->uidnext, 4u);
    EXPECT_EQ(st->total_messages, 3u);
    EXPECT_EQ(st->unread_messages, 2u);
    EXPECT_GT(st->last_synced_timestamp, 0);

    // Second run: a flag changed on the server and one message arrived.
    inbox.messages[1].flags = {"\\Seen"};
    inbox.add("four");
    server.commands.clear();
    stats = run_ok(SyncMode::window(10));
    // The window's UIDs and flags, then the one message not cached yet, whole.
    EXPECT_EQ(join(server.commands),
              "LIST \"\" * | SELECT \"INBOX\" | FETCH 1:4 (UID FLAGS) | UID FETCH 4 (UID FLAGS BODY.PEEK[]) | LOGOUT");
    EXPECT_EQ(stats.folders[0].new_headers, 1u);
    EXPECT_EQ(stats.folders[0].flags_updated, 1u);
    EXPECT_EQ(stats.folders[0].bodies_downloaded, 1u);
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"1br", "2br", "3b", "4b"}));
}

// A re-sync of part of a folder past the per-UID probes reads the rows from the window's lowest
// UID up in one query and the body files in one listing; rows below the window are left alone.
TEST_F(SyncTest, MidSizedWindowAgainReadsTheWindowsRowsInOneQuery) {
    auto& inbox = server.folder("INBOX");
    for (uint32_t i = 1; i <= 120; ++i) inbox.add("m" + std::to_string(i));
    auto first = run_ok(SyncMode::window(120));
    EXPECT_EQ(first.folders[0].new_headers, 120u);
    EXPECT_EQ(first.folders[0].bodies_downloaded, 120u);
    EXPECT_EQ(cache_view().size(), 120u);

    inbox.messages[29].flags = {"\\Seen"};     // UID 30
    inbox.messages[109].flags = {"\\Flagged"};  // UID 110
    inbox.messages[4].flags = {"\\Seen"};      // UID 5, outside the window
    const auto dir = cache::folder_body_dir(kKey, "INBOX");
    std::filesystem::remove(dir / "100.eml");
    std::filesystem::remove(dir / "10.eml");  // outside the window
    server.commands.clear();
    auto again = run_ok(SyncMode::window(100));
    EXPECT_EQ(join(server.commands), "LIST \"\" * | SELECT \"INBOX\" | FETCH 21:120 (UID FLAGS) | "
                                     "UID FETCH 100 (BODY.PEEK[]) | LOGOUT");
    EXPECT_EQ(again.folders[0].flags_updated, 2u);
    EXPECT_EQ(again.folders[0].bodies_downloaded, 1u);
    auto view = cache_view();
    ASSERT_EQ(view.size(), 120u);
    EXPECT_EQ(view[4], "5b");
    EXPECT_EQ(view[29], "30br");
    EXPECT_EQ(view[99], "100b");
}

// New messages of a window over cached rows come whole in one pass; the body step then asks only
// for the cached rows that lack a body, and each step's progress counts its own messages.
TEST_F(SyncTest, NewMessagesOfAResyncComeWholeOnceAndProgressStaysWithinItsCount) {
    auto& inbox = server.folder("INBOX");
    for (uint32_t i = 1; i <= 120; ++i) inbox.add("m" + std::to_string(i));
    run_ok(SyncMode::window(120));
    for (uint32_t i = 121; i <= 123; ++i) inbox.add("m" + std::to_string(i));
    const auto dir = cache::folder_body_dir(kKey, "INBOX");
    std::filesystem::remove(dir / "100.eml");
    std::filesystem::remove(dir / "110.eml");
    server.commands.clear();
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    const sync::ProgressScope scope([&](std::string_view, uint64_t done, uint64_t total) {
        progress.emplace_back(done, total);
    });
    auto again = run_ok(SyncMode::window(100));
    EXPECT_EQ(join(server.commands), "LIST \"\" * | SELECT \"INBOX\" | FETCH 24:123 (UID FLAGS) | "
                                     "UID FETCH 121,122,123 (UID FLAGS BODY.PEEK[]) | UID FETCH 100,110 (BODY.PEEK[]) | "
                                     "LOGOUT");
    EXPECT_EQ(again.folders[0].new_headers, 3u);
    EXPECT_EQ(again.folders[0].bodies_downloaded, 5u);
    EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{3, 3}, {2, 2}}));
    auto view = cache_view();
    ASSERT_EQ(view.size(), 123u);
    EXPECT_EQ(view[99], "100b");
    EXPECT_EQ(view[122], "123b");
}

// A window larger than the per-UID probes: the cached rows and flags come from one query and the
// body files from one listing of the folder's directory; the outcome is the same as for a few.
TEST_F(SyncTest, LargeWindowAgainReconcilesChangedFlagsAndRefetchesMissingBodies) {
    auto& inbox = server.folder("INBOX");
    constexpr uint32_t kCount = 2100;
    for (uint32_t i = 1; i <= kCount; ++i) {
        inbox.add("m" + std::to_string(i), i % 7 == 0 ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{});
    }
    // First sync of a large window: the window's UIDs, then whole messages once, 50 UIDs at a time
    // from the newest down.
    auto first = run_ok(SyncMode::window(kCount));
    EXPECT_EQ(server.commands_starting("FETCH"), (std::vector<std::string>{"FETCH 1:2100 (UID)"}));
    auto fetches = server.commands_starting("UID FETCH");
    ASSERT_EQ(fetches.size(), 42u);
    EXPECT_EQ(fetches[0], "UID FETCH 2051:2100 (UID FLAGS BODY.PEEK[])");  // the newest first
    EXPECT_EQ(fetches[41], "UID FETCH 1:50 (UID FLAGS BODY.PEEK[])");
    EXPECT_EQ(first.folders[0].new_headers, kCount);
    ASSERT_EQ(first.folders[0].bodies_downloaded, kCount);
    auto view = cache_view();
    ASSERT_EQ(view.size(), kCount);
    EXPECT_EQ(view[0], "1b");
    EXPECT_EQ(view[6], "7br");
    EXPECT_EQ(view[2099], "2100br");

    inbox.messages[9].flags = {"\\Seen"};    // UID 10: now read
    inbox.messages[13].flags = {};             // UID 14: no longer read
    inbox.messages[99].flags = {"\\Flagged"};  // UID 100: starred
    const auto dir = cache::folder_body_dir(kKey, "INBOX");
    std::filesystem::remove(dir / "5.eml");
    std::filesystem::remove(dir / "2000.eml");
    std::filesystem::remove(dir / "7.eml");
    std::filesystem::create_directory(dir / "0.eml");  // names qel never writes are not bodies
    std::ofstream(dir / "007.eml") << "x";
    std::ofstream(dir / "x.eml") << "x";
    server.commands.clear();

    auto again = run_ok(SyncMode::window(kCount));
    EXPECT_EQ(join(server.commands), "LIST \"\" * | SELECT \"INBOX\" | FETCH 1:2100 (UID FLAGS) | "
                                     "UID FETCH 5,7,2000 (BODY.PEEK[]) | LOGOUT");
    EXPECT_EQ(again.folders[0].flags_updated, 3u);
    EXPECT_EQ(again.folders[0].new_headers, 0u);
    EXPECT_EQ(again.folders[0].bodies_downloaded, 3u);
    view = cache_view();
    ASSERT_EQ(view.size(), kCount);
    EXPECT_EQ(view[4], "5b");
    EXPECT_EQ(view[9], "10br");
    EXPECT_EQ(view[13], "14b");
    EXPECT_EQ(view[1999], "2000b");
    auto db = open();
    auto starred = cache::list_cached_flags(db, "INBOX");
    ASSERT_TRUE(starred.ok());
    EXPECT_EQ(std::count_if(starred->begin(), starred->end(), [](const auto& row) { return row.starred; }), 1);
}

// A refused batch of the one-pass first sync: the other batches are stored, the folder is reported
// incomplete, and its messages come with the next sync.
TEST_F(SyncTest, LargeFirstWindowWithARefusedBatchIsIncomplete) {
    auto& inbox = server.folder("INBOX");
    for (uint32_t i = 1; i <= 2010; ++i) inbox.add("m" + std::to_string(i));
    // Batches of 50 from the newest down: 1961:2010, ..., 111:160, ..., 1:10.
    server.refuse = [](const std::string& command) { return command.rfind("UID FETCH 111:160 ", 0) == 0; };
    auto stats = run_ok(SyncMode::window(2010));
    ASSERT_EQ(stats.failed_folders.size(), 1u);
    EXPECT_EQ(stats.failed_folders[0].folder, "INBOX");
    EXPECT_NE(stats.failed_folders[0].error.find("refused"), std::string::npos) << stats.failed_folders[0].error;
    EXPECT_EQ(cache_view().size(), 1960u);
    expect_only_complete_bodies();

    server.refuse = nullptr;
    auto again = run_ok(SyncMode::window(2010));
    EXPECT_EQ(again.folders[0].new_headers, 50u);
    EXPECT_EQ(again.folders[0].bodies_downloaded, 50u);
    EXPECT_EQ(cache_view().size(), 2010u);
}

// A first window over 4,000 messages is shared with a second connection, which only reads;
// whatever that connection cannot deliver, the first one reads.
TEST_F(SyncTest, LargeFirstWindowIsSharedWithASecondConnection) {
    constexpr uint32_t kCount = 4100;  // 82 batches of 50
    auto& inbox = server.folder("INBOX");
    inbox.uidvalidity = 9;
    for (uint32_t i = 1; i <= kCount; ++i) inbox.add("m" + std::to_string(i));
    std::vector<std::string> every_batch;
    for (uint32_t first = 1; first <= kCount; first += 50)
        every_batch.push_back("UID FETCH " + std::to_string(first) + ":" + std::to_string(first + 49) +
                              " (UID FLAGS BODY.PEEK[])");
    struct Case {
        const char* name;
        std::function<void()> fault;
        size_t examines;
        size_t fetches;         // the batches answered: each once, and again the one a lost connection cut
        bool second_fetches;    // the second connection read some batches
    };
    const std::vector<Case> cases = {
        {"both connections", [] {}, 1, 82, true},
        {"second connection refused", [&] { server.refuse_connection = 2; }, 0, 82, false},
        // 300 messages in: the batch cut short comes again on the first connection.
        {"second connection lost",
         [&] {
             server.drop_connection = 2;
             server.drop_after_items = 300;
         },
         1, 83, true},
        {"second connection throws", [&] { server.throw_on_connection = 2; }, 0, 82, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        c.fault();
        // The first connection waits with its second batch until the second connection has asked
        // for one, so that both really share the window.
        reset_share();
        if (c.second_fetches) server.before_command = share();
        else server.before_command = nullptr;

        auto stats = run_ok(SyncMode::window(kCount));
        EXPECT_TRUE(stats.failed_folders.empty());
        EXPECT_EQ(server.connections, 2);
        auto fetches = server.commands_starting("UID FETCH");
        EXPECT_EQ(fetches.size(), c.fetches);
        std::sort(fetches.begin(), fetches.end());
        fetches.erase(std::unique(fetches.begin(), fetches.end()), fetches.end());
        auto expected = every_batch;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(fetches, expected);
        EXPECT_EQ(server.commands_starting("FETCH 1:4100 (UID)").size(), 1u);  // the window's UIDs, once
        EXPECT_EQ(server.commands_starting("EXAMINE").size(), c.examines);
        EXPECT_EQ(server.commands_starting("SELECT").size(), 1u);
        EXPECT_EQ(fetches_on(2) > 0, c.second_fetches);
        ASSERT_EQ(stats.folders.size(), 1u);
        EXPECT_EQ(stats.folders[0].new_headers, kCount);
        EXPECT_EQ(stats.folders[0].bodies_downloaded, kCount);
        auto view = cache_view();
        ASSERT_EQ(view.size(), kCount);
        EXPECT_EQ(std::count_if(view.begin(), view.end(), [](const std::string& v) { return v.back() == 'b'; }),
                  static_cast<long>(kCount));
        expect_only_complete_bodies();
        EXPECT_EQ(state()->uidnext, kCount + 1);
    }
}

// The bodies after a first sync's header pass are shared the same way when there are many: the
// second connection reads bodies alone (the rows are cached already) and each body is marked once
// its file is written, whichever connection read it. What that connection cannot deliver, the
// first reads; a batch it has refused leaves the folder incomplete until the next run.
TEST_F(SyncTest, ManyBodiesAfterAHeaderPassAreSharedWithASecondConnection) {
    constexpr uint32_t kCount = 600;  // 12 batches of 50
    struct Case {
        const char* name;
        std::function<void(std::string&)> fault;
        bool second_fetches;  // the second connection read some batches
        bool complete;
    };
    const std::vector<Case> cases = {
        {"both connections", [](std::string&) {}, true, true},
        {"second connection refused", [&](std::string&) { server.refuse_connection = 2; }, false, true},
        {"second connection lost",
         [&](std::string&) {
             server.drop_connection = 2;
             server.drop_after_items = 70;  // in its second batch
         },
         true, true},
        {"batch refused on the second connection",
         [&](std::string& refused) {
             server.on_command = [&refused](int connection, const std::string& command) {
                 if (connection == 2 && command.rfind("UID FETCH", 0) == 0 && refused.empty()) refused = command;
             };
             server.refuse = [&refused](const std::string& command) { return command == refused; };
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.folders.clear();
        auto& inbox = server.folder("INBOX");
        for (uint32_t i = 1; i <= kCount; ++i) inbox.add("m" + std::to_string(i));
        start_over();
        std::string refused;
        c.fault(refused);
        reset_share();
        server.before_command = c.second_fetches ? share() : nullptr;

        auto stats = run_ok(SyncMode::window(kCount));
        EXPECT_EQ(server.connections, 2);
        EXPECT_EQ(server.commands_starting("FETCH 1:600 (UID FLAGS BODY.PEEK[HEADER])").size(), 1u);
        EXPECT_EQ(fetches_on(2) > 0, c.second_fetches);
        for (size_t i = 0; i < server.commands.size(); ++i) {
            if (server.command_connections[i] == 2 && server.commands[i].rfind("UID FETCH", 0) == 0) {
                EXPECT_TRUE(server.commands[i].ends_with(" (BODY.PEEK[])")) << server.commands[i];
            }
        }
        ASSERT_EQ(stats.folders.size(), 1u);
        EXPECT_EQ(stats.folders[0].new_headers, kCount);
        EXPECT_EQ(stats.failed_folders.empty(), c.complete);
        const uint32_t bodies = c.complete ? kCount : kCount - 50;
        EXPECT_EQ(stats.folders[0].bodies_downloaded, bodies);
        auto view = cache_view();
        ASSERT_EQ(view.size(), kCount);
        EXPECT_EQ(std::count_if(view.begin(), view.end(), [](const std::string& v) { return v.back() == 'b'; }),
                  static_cast<long>(bodies));
        expect_only_complete_bodies();
        if (!c.complete) {
            server.on_command = nullptr;
            server.refuse = nullptr;
            server.before_command = nullptr;
            auto again = run_ok(SyncMode::window(kCount));
            EXPECT_TRUE(again.failed_folders.empty());
            EXPECT_EQ(again.folders[0].bodies_downloaded, 50u);
            view = cache_view();
            EXPECT_EQ(std::count_if(view.begin(), view.end(), [](const std::string& v) { return v.back() == 'b'; }),
                      static_cast<long>(kCount));
        }
    }
}

// A second connection the server accepts and keeps waiting (a server at its connection limit):
// the first connection reads every batch; then the waiting connection is cut and its thread
// joined, so the sync neither waits for the server nor leaves a thread behind.
TEST_F(SyncTest, LargeFirstWindowDoesNotWaitForASecondConnectionKeptWaiting) {
    auto& inbox = server.folder("INBOX");
    for (uint32_t i = 1; i <= 4100; ++i) inbox.add("m" + std::to_string(i));
    server.stall_connection = 2;
    const auto started = std::chrono::steady_clock::now();
    auto stats = run_ok(SyncMode::window(4100));
    const auto took = std::chrono::steady_clock::now() - started;
    const bool thread_ended = server.stall_over();
    server.release_stalled();
    server.wait_for_stall_over();
    EXPECT_TRUE(thread_ended) << "the thread of the connection kept waiting outlived the sync";
    // The server would keep it waiting for 60 s.
    EXPECT_LT(took, std::chrono::seconds(30)) << "the sync waited for the connection the server kept waiting";
    EXPECT_TRUE(stats.failed_folders.empty());
    EXPECT_EQ(server.connections, 2);
    EXPECT_EQ(fetches_on(1), 82u);
    EXPECT_EQ(fetches_on(2), 0u);
    EXPECT_EQ(cache_view().size(), 4100u);
    EXPECT_EQ(state()->uidnext, 4101u);
}

// Another client expunges one message and delivers another between the first connection's SELECT
// and the second's EXAMINE: the two connections number the messages differently, and still every
// message of the window is read; the expunged one is missing, so the folder is not complete
// until the next run.
TEST_F(SyncTest, LargeFirstWindowWithAnExpungeAndADeliveryBetweenTheConnections) {
    auto& inbox = server.folder("INBOX");
    for (uint32_t i = 1; i <= 4100; ++i) inbox.add("m" + std::to_string(i));
    server.before_command = share();
    server.on_command = [&](int connection, const std::string& command) {
        if (connection != 2 || command.rfind("EXAMINE", 0) != 0) return;
        auto& messages = server.folder("INBOX").messages;
        messages.erase(messages.begin() + 1999);  // UID 2000
        server.folder("INBOX").add("delivered meanwhile");
    };
    auto stats = run_ok(SyncMode::window(4100));
    EXPECT_GT(fetches_on(2), 0u);
    // UID 2000 never came, and the server no longer holds it: no failure.
    EXPECT_TRUE(stats.failed_folders.empty()) << stats.failed_folders[0].error;
    EXPECT_EQ(state()->uidnext, 4101u);
    auto view = cache_view();
    std::vector<std::string> expected;
    for (uint32_t uid = 1; uid <= 4100; ++uid)
        if (uid != 2000) expected.push_back(std::to_string(uid) + "b");
    EXPECT_EQ(view, expected);

    server.before_command = nullptr;
    server.on_command = nullptr;
    auto again = run_ok(SyncMode::window(4100));
    EXPECT_TRUE(again.failed_folders.empty());
    EXPECT_EQ(again.folders[0].new_headers, 1u);  // the delivered message
    EXPECT_EQ(cache_view().size(), 4100u);
    EXPECT_EQ(state()->uidnext, 4102u);
}

// The first connection lost part-way: it takes no more batches, the second reads what is left,
// and the next run fetches the rest.
TEST_F(SyncTest, LargeFirstWindowWithTheFirstConnectionLostLeavesTheRestToTheSecond) {
    auto& inbox = server.folder("INBOX");
    for (uint32_t i = 1; i <= 4100; ++i) inbox.add("m" + std::to_string(i));
    server.before_command = share();
    server.drop_connection = 1;
    server.drop_after_items = 4100 + 300;  // the window's UIDs, then 300 messages
    auto stats = run_ok(SyncMode::window(4100));
    ASSERT_EQ(stats.failed_folders.size(), 1u);
    EXPECT_GE(cache_view().size(), 4100u - 20 * 50);  // no more than the lost connection's run is missing
    expect_only_complete_bodies();

    server.reset_drop();
    server.before_command = nullptr;
    auto again = run_ok(SyncMode::window(4100));
    EXPECT_TRUE(again.failed_folders.empty());
    EXPECT_EQ(cache_view().size(), 4100u);
}

// A batch the server refuses on the second connection leaves the folder incomplete, as on the
// first; the next run fetches what is missing.
TEST_F(SyncTest, LargeFirstWindowWithABatchRefusedOnTheSecondConnection) {
    auto& inbox = server.folder("INBOX");
    for (uint32_t i = 1; i <= 4100; ++i) inbox.add("m" + std::to_string(i));
    server.before_command = share();
    std::string refused;  // the second connection's first batch (both hooks run under the server's lock)
    server.on_command = [&](int connection, const std::string& command) {
        if (connection == 2 && command.rfind("UID FETCH", 0) == 0 && refused.empty()) refused = command;
    };
    server.refuse = [&](const std::string& command) { return command == refused; };
    auto stats = run_ok(SyncMode::window(4100));
    ASSERT_FALSE(refused.empty());
    ASSERT_EQ(stats.failed_folders.size(), 1u);
    EXPECT_NE(stats.failed_folders[0].error.find("refused"), std::string::npos) << stats.failed_folders[0].error;
    EXPECT_EQ(cache_view().size(), 4050u);
    expect_only_complete_bodies();

    server.refuse = nullptr;
    server.on_command = nullptr;
    server.before_command = nullptr;
    auto again = run_ok(SyncMode::window(4100));
    EXPECT_TRUE(again.failed_folders.empty());
    EXPECT_EQ(again.folders[0].new_headers, 50u);
    EXPECT_EQ(cache_view().size(), 4100u);
}

TEST_F(SyncTest, WindowRangesAndHeadersOnly) {
    auto& inbox = server.folder("INBOX");
    for (int i = 0; i < 25; ++i) inbox.add("m" + std::to_string(i));
    server.folder("Empty");

    auto stats = run_ok(SyncMode::window(10), "INBOX", true);
    EXPECT_EQ(join(server.commands_starting("FETCH")), "FETCH 16:25 (UID FLAGS BODY.PEEK[HEADER])");
    EXPECT_TRUE(server.commands_starting("UID FETCH").empty());
    EXPECT_EQ(stats.folders[0].new_headers, 10u);
    EXPECT_EQ(stats.folders[0].bodies_downloaded, 0u);
    EXPECT_EQ(cache_view(), uid_list(16, 25));

    server.commands.clear();
    stats = run_ok(SyncMode::window(0));
    stats = run_ok(SyncMode::window(10), "Empty");
    EXPECT_TRUE(server.commands_starting("FETCH").empty());
    EXPECT_EQ(stats.folders[0].new_headers, 0u);
}

// A folder the server opens without listing it is synchronised as the other commands act on it
// (FolderChoiceAndFailures has the names it neither lists nor opens).
TEST_F(SyncTest, AFolderTheServerOpensButDoesNotListIsSynchronised) {
    auto& hidden = server.folder("Hidden");
    hidden.listed = false;
    hidden.add("h1");
    auto stats = run_ok(SyncMode::window(10), "Hidden");
    ASSERT_EQ(stats.folders.size(), 1u);
    EXPECT_EQ(stats.folders[0].folder, "Hidden");
    EXPECT_EQ(stats.folders[0].new_headers, 1u);
    EXPECT_EQ(cache_view("Hidden"), std::vector<std::string>{"1b"});
}

TEST_F(SyncTest, FillMissingWalksFromTheTopUntilEnoughAreMissing) {
    auto& inbox = server.folder("INBOX");
    for (int i = 0; i < 25; ++i) inbox.add("m" + std::to_string(i));
    run_ok(SyncMode::window(5));  // UIDs 21..25 cached with bodies
    inbox.messages[24].flags = {"\\Seen"};
    server.commands.clear();

    auto stats = run_ok(SyncMode::fill_missing(10));
    EXPECT_EQ(join(server.commands),
              "LIST \"\" * | SELECT \"INBOX\" | UID SEARCH ALL | "
              "UID FETCH 20,19,18,17,16,15,14,13,12,11 (UID FLAGS BODY.PEEK[]) | "
              "UID FETCH 25,24,23,22,21 (UID FLAGS) | LOGOUT");
    const auto& f = stats.folders[0];
    EXPECT_EQ(stats.mode, "fill-missing");
    EXPECT_EQ(f.requested_deficit, 10u);
    EXPECT_EQ(f.bodies_downloaded, 10u);
    EXPECT_EQ(f.new_headers, 10u);
    EXPECT_EQ(f.traversed_span, "25..11");
    EXPECT_EQ(f.reached_highest, true);
    EXPECT_EQ(f.reached_lowest, false);
    EXPECT_EQ(f.flags_verified, 5u);
    EXPECT_EQ(f.flags_updated, 1u);
    EXPECT_EQ(cache_view().size(), 15u);

    // Everything cached: the walk covers the folder and only verifies flags.
    run_ok(SyncMode::fill_missing(100));
    server.commands.clear();
    stats = run_ok(SyncMode::fill_missing(10));
    EXPECT_EQ(stats.folders[0].traversed_span, "25..1");
    EXPECT_EQ(stats.folders[0].reached_lowest, true);
    EXPECT_EQ(stats.folders[0].flags_verified, 25u);
    EXPECT_EQ(stats.folders[0].bodies_downloaded, 0u);
    EXPECT_TRUE(server.commands_starting("UID FETCH")[0].find("(UID FLAGS)") != std::string::npos);
}

TEST_F(SyncTest, FillMissingBatchesAndHeadersOnlyPresence) {
    auto& inbox = server.folder("INBOX");
    for (int i = 0; i < 130; ++i) inbox.add("m" + std::to_string(i));
    // Headers only: rows without bodies count as present.
    auto stats = run_ok(SyncMode::fill_missing(120), "INBOX", true);
    auto fetches = server.commands_starting("UID FETCH");
    ASSERT_EQ(fetches.size(), 1u);  // one header batch of up to 250
    EXPECT_EQ(stats.folders[0].new_headers, 120u);
    server.commands.clear();
    stats = run_ok(SyncMode::fill_missing(5), "INBOX", true);
    EXPECT_EQ(stats.folders[0].new_headers, 5u);
    EXPECT_EQ(stats.folders[0].flags_verified, 120u);

    // With bodies, the 125 rows without a body file are missing: 50 + 50 + 20.
    server.commands.clear();
    stats = run_ok(SyncMode::fill_missing(120));
    fetches = server.commands_starting("UID FETCH");
    ASSERT_EQ(fetches.size(), 3u);
    auto count_uids = [](const std::string& c) { return std::count(c.begin(), c.end(), ',') + 1; };
    EXPECT_EQ(count_uids(fetches[0]), 50);
    EXPECT_EQ(count_uids(fetches[1]), 50);
    EXPECT_EQ(count_uids(fetches[2]), 20);
    EXPECT_EQ(stats.folders[0].bodies_downloaded, 120u);
    EXPECT_EQ(stats.folders[0].new_headers, 0u);  // the rows were there already
}

TEST_F(SyncTest, SingleMessageSpan) {
    server.folder("INBOX").add("only");
    auto stats = run_ok(SyncMode::fill_missing(10));
    EXPECT_EQ(stats.folders[0].traversed_span, "1..1");
    EXPECT_EQ(stats.folders[0].reached_highest, true);
    EXPECT_EQ(stats.folders[0].reached_lowest, true);
}

TEST_F(SyncTest, RefreshFlagsChecksCachedUidsInBatches) {
    auto& inbox = server.folder("INBOX");
    for (int i = 0; i < 600; ++i) inbox.add("m");
    run_ok(SyncMode::window(600), "INBOX", true);
    inbox.messages[0].flags = {"\\Seen", "\\Flagged"};
    server.commands.clear();

    auto stats = run_ok(SyncMode::refresh_flags(10000));
    auto fetches = server.commands_starting("UID FETCH");
    // The presence check first (one set for all), then the flags in batches of 250.
    ASSERT_EQ(fetches.size(), 4u);
    EXPECT_EQ(fetches[0], "UID FETCH 1:600 (UID)");
    for (size_t i = 1; i < fetches.size(); ++i) EXPECT_NE(fetches[i].find(" (UID FLAGS)"), std::string::npos);
    EXPECT_EQ(fetches[3].rfind("UID FETCH 100,99,", 0), 0u) << fetches[3];
    EXPECT_TRUE(server.commands_starting("FETCH").empty());
    const auto& f = stats.folders[0];
    EXPECT_EQ(f.cached_count, 600u);
    EXPECT_EQ(f.flags_verified, 600u);
    EXPECT_EQ(f.flags_updated, 1u);
    EXPECT_EQ(f.new_headers, 0u);
    EXPECT_EQ(f.bodies_downloaded, 0u);

    stats = run_ok(SyncMode::refresh_flags(10));
    EXPECT_EQ(stats.folders[0].cached_count, 10u);
}

TEST_F(SyncTest, TargetedFetchesMissingInFullAndCachedForFlags) {
    auto& inbox = server.folder("INBOX");
    for (int i = 0; i < 6; ++i) inbox.add("m");
    run_ok(SyncMode::window(2));  // 5 and 6 cached
    auto before = state();
    inbox.messages[5].flags = {"\\Flagged"};
    server.commands.clear();

    auto stats = run_ok(SyncMode::targeted({6, 2, 99, 5}));
    EXPECT_EQ(join(server.commands),
              "LIST \"\" * | SELECT \"INBOX\" | UID FETCH 2,5:6,99 (UID) | UID FETCH 2 (UID FLAGS BODY.PEEK[]) | "
              "UID FETCH 6,5 (UID FLAGS) | LOGOUT");
    const auto& f = stats.folders[0];
    EXPECT_EQ(stats.mode, "targeted");
    EXPECT_EQ(f.new_headers, 1u);
    EXPECT_EQ(f.bodies_downloaded, 1u);
    EXPECT_EQ(f.flags_updated, 1u);
    EXPECT_EQ(f.flags_verified, 4u);
    EXPECT_EQ(f.targeted_uids, (std::vector<uint32_t>{6, 2, 99, 5}));
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"2b", "5b", "6b"}));
    EXPECT_EQ(state(), before);  // the targeted run leaves the folder state alone
}

TEST_F(SyncTest, UidValidityChangeEmptiesOnlyThatFolder) {
    auto& inbox = server.folder("INBOX");
    auto& sent = server.folder("Sent");
    inbox.uidvalidity = 1;
    for (int i = 0; i < 3; ++i) inbox.add("m"), sent.add("s");
    run_ok(SyncMode::window(10), std::nullopt);
    ASSERT_EQ(cache_view("Sent").size(), 3u);

    // The server renumbers INBOX: one message, UID 1 again, new UIDVALIDITY.
    inbox.uidvalidity = 2;
    inbox.messages.clear();
    inbox.uidnext = 1;
    inbox.add("renumbered");
    auto stats = run_ok(SyncMode::window(10), std::nullopt);
    EXPECT_EQ(stats.folders[0].new_headers, 1u);
    EXPECT_EQ(cache_view("INBOX"), (std::vector<std::string>{"1b"}));
    auto body = cache::read_cached_body(kKey, "INBOX", 1);
    ASSERT_TRUE(body);
    EXPECT_NE(body->find("renumbered"), std::string::npos);
    EXPECT_EQ(cache_view("Sent"), (std::vector<std::string>{"1b", "2b", "3b"}));
    EXPECT_EQ(state()->uidvalidity, 2u);

    // A server without UIDVALIDITY (0) never empties a folder.
    inbox.uidvalidity = 0;
    run_ok(SyncMode::window(10));
    EXPECT_EQ(cache_view("INBOX"), (std::vector<std::string>{"1b"}));
}

TEST_F(SyncTest, UidValidityChangeThatCannotEmptyTheCacheSkipsTheFolder) {
    auto& inbox = server.folder("INBOX");
    auto& sent = server.folder("Sent");
    inbox.uidvalidity = 1;
    inbox.add("old message");
    sent.add("s");
    run_ok(SyncMode::window(10), std::nullopt);
    const auto before = state();
    ASSERT_TRUE(before && before->uidvalidity == 1u);

    // The server renumbers INBOX; the cache refuses to drop its rows.
    inbox.uidvalidity = 2;
    inbox.messages.clear();
    inbox.uidnext = 1;
    inbox.add("new message");
    sent.add("s2");
    raw_exec("CREATE TRIGGER keep BEFORE DELETE ON emails BEGIN SELECT RAISE(ABORT, 'rows are locked'); END;");
    auto stats = run_ok(SyncMode::window(10), std::nullopt);

    ASSERT_EQ(stats.failed_folders.size(), 1u);
    EXPECT_EQ(stats.failed_folders[0].folder, "INBOX");
    EXPECT_NE(stats.failed_folders[0].error.find("rows are locked"), std::string::npos) << stats.failed_folders[0].error;
    ASSERT_EQ(stats.folders.size(), 1u);  // the other folder still synchronises
    EXPECT_EQ(stats.folders[0].folder, "Sent");
    EXPECT_EQ(state(), before);  // the old UIDVALIDITY stays, so the next run empties the folder
    auto body = cache::read_cached_body(kKey, "INBOX", 1);
    ASSERT_TRUE(body);
    EXPECT_NE(body->find("old message"), std::string::npos);  // nothing new was written over it

    // Once the cache can be emptied, the next run repairs the folder.
    raw_exec("DROP TRIGGER keep;");
    stats = run_ok(SyncMode::window(10), std::nullopt);
    EXPECT_TRUE(stats.failed_folders.empty());
    EXPECT_EQ(state()->uidvalidity, 2u);
    body = cache::read_cached_body(kKey, "INBOX", 1);
    ASSERT_TRUE(body);
    EXPECT_NE(body->find("new message"), std::string::npos);
}

// What a run killed part-way leaves must never pass for the messages of a folder recreated
// meanwhile (new UIDVALIDITY, other messages under the same UIDs): the folder's UIDVALIDITY is
// recorded before its first row or body is written, and rows or body files without a recorded
// UIDVALIDITY (what an older run killed part-way left) are not trusted.
TEST_F(SyncTest, RowsAndBodiesAreTrustedOnlyUnderTheRecordedUidValidity) {
    auto& inbox = server.folder("INBOX");
    inbox.uidvalidity = 5;
    for (int i = 1; i <= 3; ++i) inbox.add("old " + std::to_string(i));
    std::optional<uint32_t> recorded_at_first_fetch;  // as another process would read the cache then
    server.on_command = [&](int, const std::string& command) {
        if (command.find("FETCH") == std::string::npos || recorded_at_first_fetch) return;
        auto st = state();
        recorded_at_first_fetch = st ? st->uidvalidity : 0;
    };
    run_ok(SyncMode::window(10));
    server.on_command = nullptr;
    EXPECT_EQ(recorded_at_first_fetch, 5u);
    ASSERT_EQ(cache_view(), (std::vector<std::string>{"1b", "2b", "3b"}));

    // Rows and bodies under no recorded UIDVALIDITY, then the folder is recreated on the server.
    raw_exec("UPDATE folders SET uidvalidity = 0");
    inbox.uidvalidity = 6;
    inbox.messages.clear();
    inbox.uidnext = 1;
    inbox.add("new 1");
    inbox.add("new 2");
    // A stray body file in a folder never synchronised is no cached body either.
    auto& sent = server.folder("Sent");
    sent.add("sent 1");
    const auto stray_dir = cache::folder_body_dir(kKey, "Sent");
    std::filesystem::create_directories(stray_dir);
    std::ofstream(stray_dir / "1.eml") << "Subject: stray\r\n\r\nnot this message\r\n";

    auto stats = run_ok(SyncMode::window(10), std::nullopt);
    EXPECT_TRUE(stats.failed_folders.empty());
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"1b", "2b"}));
    for (const auto& [folder, uid, subject] : {std::tuple<std::string, uint32_t, std::string>{"INBOX", 1, "new 1"},
                                               {"INBOX", 2, "new 2"},
                                               {"Sent", 1, "sent 1"}}) {
        SCOPED_TRACE(folder + " " + std::to_string(uid));
        auto body = cache::read_cached_body(kKey, folder, uid);
        ASSERT_TRUE(body);
        EXPECT_NE(body->find("Subject: " + subject + "\r\n"), std::string::npos) << *body;
    }
    EXPECT_EQ(state()->uidvalidity, 6u);
    EXPECT_EQ(state("Sent")->uidvalidity, 1u);
}

TEST_F(SyncTest, FolderChoiceAndFailures) {
    server.folder("INBOX").add("m");
    server.folder("Archive").selectable = false;
    server.folder("Sent").add("s");

    // Requested in another case: selected and reported under the server's name.
    auto stats = run_ok(SyncMode::window(10), "inbox");
    ASSERT_EQ(stats.folders.size(), 1u);
    EXPECT_EQ(stats.folders[0].folder, "INBOX");

    // Neither listed nor opened: a run that would synchronise nothing fails, naming the folder,
    // with LOGOUT; so does a folder listed only as a parent, which is not even tried.
    for (const auto& [requested, kind, commands] :
         {std::tuple{"Nowhere", ErrorKind::FolderMissing, "LIST \"\" * | SELECT \"Nowhere\" | LOGOUT"},
          std::tuple{"Archive", ErrorKind::FolderParentOnly, "LIST \"\" * | LOGOUT"}}) {
        server.commands.clear();
        auto missing = run(SyncMode::window(10), requested);
        ASSERT_FALSE(missing.ok()) << requested;
        EXPECT_TRUE(missing.error().is(kind)) << missing.error();
        EXPECT_NE(missing.error().find(std::string("'") + requested + "'"), std::string::npos) << missing.error();
        EXPECT_EQ(join(server.commands), commands);
    }

    // All folders: the one that cannot be selected is left out.
    stats = run_ok(SyncMode::window(10), std::nullopt);
    ASSERT_EQ(stats.folders.size(), 2u);
    EXPECT_EQ(stats.folders[0].folder, "INBOX");
    EXPECT_EQ(stats.folders[1].folder, "Sent");
    EXPECT_EQ(stats.total_new_headers, stats.folders[0].new_headers + stats.folders[1].new_headers);
    {
        auto db = open();
        auto names = cache::list_folder_states(db);
        ASSERT_TRUE(names.ok());
        EXPECT_EQ(names->size(), 3u);  // every listed name is remembered
    }

    server.list_fails = true;
    auto failed = run(SyncMode::window(10));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("NO Response: list failed", 0), 0u);
}

TEST_F(SyncTest, NoFoldersListedStillLogsOut) {
    auto stats = run_ok(SyncMode::window(10), std::nullopt);
    EXPECT_TRUE(stats.folders.empty());
    EXPECT_EQ(join(server.commands), "LIST \"\" * | LOGOUT");
}

TEST_F(SyncTest, SecondRunWhileLockedFailsWithoutNetwork) {
    auto lock = cache::acquire_sync_lock(kKey);
    ASSERT_TRUE(lock.ok() && lock->has_value());
    auto stats = run(SyncMode::window(10));
    ASSERT_FALSE(stats.ok());
    EXPECT_EQ(stats.error(), "Another sync process is already running for account 'work'. Skipping.");
    EXPECT_EQ(server.connections, 0);
    lock->reset();
    server.folder("INBOX");
    EXPECT_TRUE(run(SyncMode::window(10)).ok());
}

TEST_F(SyncTest, ConnectionErrorIsTheRunsError) {
    auto refuse = [](const config::EmailConfig&) -> Result<std::unique_ptr<imap::ImapSession>> {
        return make_error("Connection refused");
    };
    auto stats = sync::sync_account(account, "INBOX", false, SyncMode::window(10), refuse);
    ASSERT_FALSE(stats.ok());
    EXPECT_EQ(stats.error(), "Connection refused");
}

TEST_F(SyncTest, UnusableCacheIsReportedNotPretended) {
    std::filesystem::create_directories(cache::account_cache_dir(kKey) / "cache.db");  // not a database file
    server.folder("INBOX").add("m");
    auto stats = run(SyncMode::window(10));
    ASSERT_FALSE(stats.ok());
    EXPECT_NE(stats.error().find("Cannot synchronize account 'work': the cache database is unavailable"),
              std::string::npos)
        << stats.error();
    EXPECT_EQ(server.connections, 0);
}

TEST_F(SyncTest, OnlyRequestedItemsAreStored) {
    auto& inbox = server.folder("INBOX");
    inbox.add("first");
    inbox.add("second");
    run_ok(SyncMode::window(10), "INBOX", true);
    // Unsolicited answers: a flags update without UID, one for a UID nobody asked for, and one
    // for a requested UID that lacks the requested section.
    server.unsolicited =
        "* 1 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (UID 2 FLAGS (\\Seen))\r\n* 9 FETCH (UID 77 FLAGS ())\r\n";
    auto stats = run_ok(SyncMode::targeted({1}));
    EXPECT_EQ(stats.folders[0].bodies_downloaded, 1u);
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"1b", "2"}));  // UID 2 not read, 77 absent
    auto stats2 = run_ok(SyncMode::window(10));
    EXPECT_EQ(stats2.folders[0].bodies_downloaded, 1u);  // only UID 2 was missing
    auto db = open();
    auto rows = cache::list_cached_headers(db, "INBOX", 10, false, std::nullopt);
    ASSERT_TRUE(rows.ok());
    for (const auto& r : *rows) EXPECT_FALSE(r.subject.empty());  // no header overwritten by a bare flags item
    expect_only_complete_bodies();

    // An empty message section is never stored as a body.
    server.unsolicited.clear();
    inbox.add("x").raw.clear();
    auto stats3 = run_ok(SyncMode::targeted({3}));
    EXPECT_EQ(stats3.folders[0].bodies_downloaded, 0u);
    EXPECT_FALSE(cache::cached_body_exists(db, kKey, "INBOX", 3));
    expect_only_complete_bodies();
}

// A connection that drops in the middle of a FETCH: what arrived is stored consistently, nothing
// half-written is marked cached, the folder state does not claim new mail was seen, and the next
// run completes the work (at least what an uninterrupted run stores).
TEST_F(SyncTest, DroppedConnectionLeavesConsistentCacheAndNextRunCompletes) {
    struct Case {
        const char* name;
        SyncMode mode;
        bool headers_only;
        int drop_after;
    } cases[] = {
        {"window header fetch", SyncMode::window(80), false, 30},
        {"window body batch", SyncMode::window(80), false, 80 + 60},
        {"fill-missing second batch", SyncMode::fill_missing(80), false, 65},
        {"fill-missing headers", SyncMode::fill_missing(80), true, 10},
        {"targeted", SyncMode::targeted({70, 71, 72, 73, 74, 75, 1, 2}), false, 3},
        {"refresh-flags", SyncMode::refresh_flags(80), false, 30},
    };
    // A folder of 90 messages of which an earlier sync saw the first 60 (headers only).
    auto prepare = [&]() {
        server.folders.clear();
        server.reset_drop();
        auto& inbox = server.folder("INBOX");
        for (int i = 0; i < 90; ++i) {
            inbox.add("m" + std::to_string(i), i % 3 == 0 ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{});
        }
        inbox.messages.resize(60);
        inbox.uidnext = 61;
        ASSERT_TRUE(run(SyncMode::window(60), "INBOX", true).ok());
        for (int i = 60; i < 90; ++i) inbox.add("late" + std::to_string(i));
        for (int i = 0; i < 60; i += 7) inbox.messages[static_cast<size_t>(i)].flags = {"\\Flagged"};
        server.reset_drop();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> reference;
        {
            test::TempDir dir;
            test::ScopedEnv env("QEL_CACHE_DIR", (dir.path() / "cache").string());
            prepare();
            ASSERT_TRUE(run(c.mode, "INBOX", c.headers_only).ok());
            reference = cache_view();
        }
        test::TempDir dir;
        test::ScopedEnv env("QEL_CACHE_DIR", (dir.path() / "cache").string());
        prepare();
        const auto earlier = state();
        ASSERT_TRUE(earlier);

        server.drop_after_items = c.drop_after;
        auto interrupted = run(c.mode, "INBOX", c.headers_only);
        ASSERT_TRUE(interrupted.ok()) << interrupted.error();  // the folder loop had started
        EXPECT_TRUE(server.dropped());
        // Never a success: the folder is named with the connection's error.
        ASSERT_EQ(interrupted->failed_folders.size(), 1u);
        EXPECT_EQ(interrupted->failed_folders[0].folder, "INBOX");
        EXPECT_EQ(interrupted->failed_folders[0].error.rfind("Connection lost", 0), 0u)
            << interrupted->failed_folders[0].error;
        expect_only_complete_bodies();
        {
            auto db = open();
            auto rows = cache::list_cached_headers(db, "INBOX", 1000, false, std::nullopt);
            ASSERT_TRUE(rows.ok());
            for (const auto& r : *rows) {
                EXPECT_FALSE(r.subject.empty()) << r.uid;
                if (cache::cached_body_exists(db, kKey, "INBOX", r.uid)) {
                    auto body = cache::read_cached_body(kKey, "INBOX", r.uid);
                    ASSERT_TRUE(body);
                    EXPECT_EQ(*body, server.folder("INBOX").find(r.uid)->raw);
                }
            }
        }
        if (c.mode.kind != SyncMode::Kind::TargetedUids) {
            EXPECT_EQ(state()->uidnext, earlier->uidnext);  // the new UIDNEXT is not recorded as seen
        }

        server.reset_drop();
        auto rerun = run(c.mode, "INBOX", c.headers_only);
        ASSERT_TRUE(rerun.ok());
        EXPECT_TRUE(rerun->failed_folders.empty());
        const auto completed = cache_view();
        if (c.mode.kind == SyncMode::Kind::FillMissing) {
            // The rerun asks for N more missing messages (and may walk past messages whose
            // flags the reference run never re-checked): every message of the reference is
            // there, with its body where the reference has it.
            auto uid_of = [](const std::string& e) { return e.substr(0, e.find_first_not_of("0123456789")); };
            for (const auto& entry : reference) {
                auto it = std::find_if(completed.begin(), completed.end(),
                                       [&](const std::string& e) { return uid_of(e) == uid_of(entry); });
                ASSERT_NE(it, completed.end()) << entry;
                const bool body_expected = entry.find('b') != std::string::npos;
                EXPECT_TRUE(!body_expected || it->find('b') != std::string::npos) << entry;
            }
        } else {
            EXPECT_EQ(completed, reference);
        }
        if (c.mode.kind != SyncMode::Kind::TargetedUids) {
            EXPECT_EQ(state()->uidnext, 91u);
        }
        expect_only_complete_bodies();
    }
}

// After the connection is lost in one folder, every folder not synchronised is named.
TEST_F(SyncTest, LostConnectionNamesEveryFolderLeft) {
    for (int i = 0; i < 20; ++i) server.folder("INBOX").add("m" + std::to_string(i));
    server.folder("Sent").add("s");
    server.drop_after_items = 5;
    auto stats = run_ok(SyncMode::window(10), std::nullopt);
    ASSERT_EQ(stats.failed_folders.size(), 2u);
    EXPECT_EQ(stats.failed_folders[0].folder, "INBOX");
    EXPECT_EQ(stats.failed_folders[1].folder, "Sent");
    for (const auto& f : stats.failed_folders) EXPECT_EQ(f.error.rfind("Connection lost", 0), 0u) << f.error;
}

// A folder whose cache writes fail is a failed folder with the cause, while the other folders
// still synchronise; it keeps its stored UIDNEXT, so the next run fetches what is missing.
TEST_F(SyncTest, FolderWhoseWritesFailIsReportedWithItsCause) {
    struct Case {
        const char* name;
        std::function<void()> break_inbox;
        std::function<void()> repair;
        const char* cause;
    } cases[] = {
        // The database's refusal merely reads like a full disk: it is named as what it is.
        {"headers refused in a full disk's words",
         [&] {
             raw_exec("CREATE TRIGGER full BEFORE INSERT ON emails WHEN NEW.folder_name = 'INBOX' "
                      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
         },
         [&] { raw_exec("DROP TRIGGER full;"); },
         "message headers could not be stored: Failed to insert email header UID 1: database or disk is full"},
        {"body directory cannot be made",
         [&] {
             auto dir = cache::folder_body_dir(kKey, "INBOX");
             std::filesystem::create_directories(dir.parent_path());
             std::ofstream(dir) << "in the way";
         },
         [&] { std::filesystem::remove(cache::folder_body_dir(kKey, "INBOX")); },
         "message bodies could not be stored: Failed to create message cache directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::ScopedEnv env("QEL_CACHE_DIR", (dir.path() / "cache").string());
        server.folders.clear();
        server.folder("INBOX").add("a");
        server.folder("INBOX").add("b");
        server.folder("Sent").add("s");
        { auto db = open(); }
        c.break_inbox();

        auto stats = run_ok(SyncMode::window(10), std::nullopt);
        ASSERT_EQ(stats.failed_folders.size(), 1u);
        EXPECT_EQ(stats.failed_folders[0].folder, "INBOX");
        EXPECT_EQ(stats.failed_folders[0].error.rfind(c.cause, 0), 0u) << stats.failed_folders[0].error;
        ASSERT_EQ(stats.folders.size(), 2u);  // both have their counts; Sent is complete
        EXPECT_EQ(cache_view("Sent"), (std::vector<std::string>{"1b"}));
        EXPECT_EQ(state("INBOX")->uidnext, 0u);
        EXPECT_EQ(state("Sent")->uidnext, 2u);

        c.repair();
        stats = run_ok(SyncMode::window(10), std::nullopt);
        EXPECT_TRUE(stats.failed_folders.empty()) << stats.failed_folders[0].error;
        EXPECT_EQ(cache_view("INBOX"), (std::vector<std::string>{"1b", "2b"}));
        EXPECT_EQ(state("INBOX")->uidnext, 3u);
    }
}

// A cache write that finds no room is "disk full", whichever write it was: SQLite's own
// SQLITE_FULL, a body file past the size limit (EFBIG, as ENOSPC on a full disk).
TEST_F(SyncTest, WritesWithoutRoomAreDiskFull) {
    std::vector<mail::EmailSummary> rows;
    for (uint32_t uid = 1; uid <= 200; ++uid) {
        mail::EmailSummary row;
        row.uid = uid;
        row.subject = std::string(400, 's');
        rows.push_back(row);
    }
    {
        auto db = open();
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "PRAGMA page_count", -1, &count, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        const std::string limit = "PRAGMA max_page_count = " + std::to_string(sqlite3_column_int(count, 0)) + ";";
        sqlite3_finalize(count);
        ASSERT_TRUE(db.exec(limit.c_str()).ok());
        auto stored = cache::upsert_cached_headers(db, kKey, "INBOX", rows);
        ASSERT_FALSE(stored.ok());
        EXPECT_TRUE(stored.error().is(ErrorKind::DiskFull)) << stored.error();
        EXPECT_EQ(sync::store_failure_text("message headers", stored.error()).rfind("disk full: message headers", 0),
                  0u);
    }
    Status body;
    {
        FileSizeLimit none(0);
        body = cache::write_cached_body(kKey, "INBOX", 1, "From: a\r\n\r\nbody\r\n");
    }
    ASSERT_FALSE(body.ok());
    EXPECT_TRUE(body.error().is(ErrorKind::DiskFull)) << body.error();
    EXPECT_EQ(sync::store_failure_text("message bodies", body.error()).rfind("disk full: message bodies", 0), 0u);
}

// A sync whose body files find no room fails the folder as "disk full" and keeps what it stored.
TEST_F(SyncTest, SyncOnAFullDiskNamesIt) {
    server.folder("INBOX").add("small");
    server.folder("INBOX").add("large", {}, std::string(2 << 20, 'x') + "\r\n");
    { auto db = open(); }
    sync::AccountSyncStats stats;
    {
        FileSizeLimit limit(1 << 20);
        stats = run_ok(SyncMode::window(10), std::nullopt);
    }
    ASSERT_EQ(stats.failed_folders.size(), 1u);
    EXPECT_EQ(stats.failed_folders[0].folder, "INBOX");
    const std::string& error = stats.failed_folders[0].error;
    EXPECT_EQ(error.rfind("disk full: message bodies could not be stored: ", 0), 0u) << error;
    // What to do about it comes with it.
    EXPECT_NE(error.find("qel storage prune-bodies"), std::string::npos) << error;
    EXPECT_NE(error.find("QEL_CACHE_DIR"), std::string::npos) << error;
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"1b", "2"}));
}

// A sync first clears what killed body writes left in the account's folders, but never the
// temporary file of a write that is still running.
TEST_F(SyncTest, StartRemovesLeftoversOfKilledBodyWrites) {
    server.folder("INBOX").add("m");
    const auto dir = cache::folder_body_dir(kKey, "Archive");
    std::filesystem::create_directories(dir);
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const auto leftover = dir / (".5.eml." + std::to_string(ended) + ".1.2.0.tmp");
    const auto running = dir / (".6.eml." + std::to_string(::getpid()) + ".1.2.0.tmp");
    std::ofstream(leftover) << "From: half a message";
    std::ofstream(running) << "From: being written";
    run_ok(SyncMode::window(10));
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(running));
}

// The listing of the body directories runs beside the login, LIST and the first SELECT instead of
// holding them up; the folder's work waits for it (its leftovers are still removed first).
TEST_F(SyncTest, BodyListingRunsWhileTheFirstFolderIsSelected) {
    server.folder("INBOX").add("m");
    const auto dir = cache::folder_body_dir(kKey, "INBOX");
    std::filesystem::create_directories(dir);
    const auto leftover = dir / ".1.eml.999999999.1.2.0.tmp";
    std::ofstream(leftover) << "From: half a message";
    std::mutex mutex;
    std::condition_variable changed;
    bool selected = false;
    server.before_command = [&](int, const std::string& command) {
        if (command.rfind("SELECT", 0) != 0) return;
        std::lock_guard lock(mutex);
        selected = true;
        changed.notify_all();
    };
    bool listed_after_select = false;
    auto slow_scan = [&](std::string_view key) {
        std::unique_lock lock(mutex);
        listed_after_select = changed.wait_for(lock, std::chrono::seconds(5), [&] { return selected; });
        return cache::AccountBodyFiles::scan(key);
    };
    auto stats = sync::sync_account(account, "INBOX", false, SyncMode::window(10), server.connector(), slow_scan);
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_TRUE(listed_after_select) << "the listing held up the commands before the first SELECT";
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(cache_view(), (std::vector<std::string>{"1b"}));
}

// A folder gone from the server leaves the cache with its body files only once the run's listing
// of the body files has ended: no directory is removed while it is being listed.
TEST_F(SyncTest, FolderGoneFromTheServerLeavesAfterTheBodyListing) {
    server.folder("INBOX").add("m");
    server.folder("Old").add("o");
    run_ok(SyncMode::window(10), std::nullopt);
    ASSERT_EQ(cache_view("Old"), (std::vector<std::string>{"1b"}));
    const auto old_dir = cache::folder_body_dir(kKey, "Old");
    server.folders.erase(std::find_if(server.folders.begin(), server.folders.end(),
                                      [](const auto& f) { return f.name == "Old"; }));
    bool listed_whole = false;
    auto slow_scan = [&](std::string_view key) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        listed_whole = std::filesystem::exists(old_dir / "1.eml");
        return cache::AccountBodyFiles::scan(key);
    };
    auto stats = sync::sync_account(account, std::nullopt, false, SyncMode::window(10), server.connector(), slow_scan);
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_TRUE(listed_whole) << "the body files of a folder gone were removed while they were being listed";
    EXPECT_FALSE(std::filesystem::exists(old_dir));
    EXPECT_TRUE(cache_view("Old").empty());
}

// A re-sync reads each folder's body directory once: the listing that clears the leftovers of
// killed writes at the start is the one the body check uses. A body file gone since the last run
// is still found missing and fetched again.
TEST_F(SyncTest, ResyncListsEachBodyDirectoryOnce) {
    for (const char* name : {"INBOX", "Archive"}) {
        for (uint32_t i = 1; i <= 100; ++i) server.folder(name).add(std::string(name) + std::to_string(i));
    }
    run_ok(SyncMode::window(100), std::nullopt);
    std::filesystem::remove(cache::folder_body_dir(kKey, "Archive") / "40.eml");

    const int watcher = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    for (const char* name : {"INBOX", "Archive"})
        // With the closes watched too, two listings in a row are not merged into one event.
        ASSERT_GE(::inotify_add_watch(watcher, cache::folder_body_dir(kKey, name).c_str(), IN_OPEN | IN_CLOSE_NOWRITE),
                  0);
    auto again = run_ok(SyncMode::window(100), std::nullopt);
    int opened = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watcher, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if ((event->mask & IN_OPEN) != 0 && (event->mask & IN_ISDIR) != 0) ++opened;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watcher);
    EXPECT_EQ(opened, 2);  // one listing of each folder's directory
    ASSERT_EQ(again.folders.size(), 2u);
    EXPECT_EQ(again.folders[0].bodies_downloaded + again.folders[1].bodies_downloaded, 1u);
    EXPECT_EQ(cache_view("Archive")[39], "40b");
}

TEST_F(SyncTest, HostileFolderNamesStayInsideTheCache) {
    for (const char* name : {"..", ".", "a/../..", "INBOX"}) {
        auto& f = server.folder(name);
        f.uidvalidity = 1;
        f.add(std::string("in ") + name);
    }
    run_ok(SyncMode::window(10), std::nullopt);
    for (const char* name : {"..", ".", "a/../.."}) server.folder(name).uidvalidity = 9;  // every one invalidated
    auto stats = run_ok(SyncMode::window(10), std::nullopt);
    ASSERT_EQ(stats.folders.size(), 4u);
    EXPECT_EQ(cache_view("INBOX"), (std::vector<std::string>{"1b"}));
    EXPECT_TRUE(std::filesystem::exists(cache::account_cache_dir(kKey) / "cache.db"));
    for (const char* name : {"..", ".", "a/../.."}) {
        EXPECT_EQ(cache_view(name), (std::vector<std::string>{"1b"})) << name;
        auto dir = cache::folder_body_dir(kKey, name);
        EXPECT_EQ(dir.parent_path(), cache::account_cache_dir(kKey) / "messages") << name;
    }
}

TEST_F(SyncTest, DebugLinesNameTheRunAndSkippedFolders) {
    auto log = capture_debug_log();
    server.folder("INBOX").add("m");
    // Listed, but its SELECT is refused (another client deleted it after the LIST).
    server.folder("Gone");
    server.refuse = [](const std::string& command) { return command.rfind("SELECT", 0) == 0 && command.find("Gone") != std::string::npos; };
    run_ok(SyncMode::targeted({1, 2}), "Gone");
    auto text = read_text(log);
    EXPECT_NE(text.find("[sync] starting synchronization for account 'work', strategy=TargetedUids { uids: [1, 2] }"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[sync] skipping folder 'Gone': select failed (NO Response: refused"),
              std::string::npos)
        << text;
}
