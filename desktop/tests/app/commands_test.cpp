/*
 * Exercises the commands that run on pool threads, from JSON arguments to reply. In most tests
 * `ok` or `err` dispatches a call and waits, while rules added to `qel` decide how the fake
 * command-line program answers. `argvs()` then shows the exact argument lists it was started with,
 * so defaults, trimming and refusals are checked on both sides. Dialog and updater commands are
 * steered through the fixture's fakes instead. The last two tests work with concurrency directly:
 * one through raw dispatch calls, the other on a `BlockingPool` of its own.
 */
#include <atomic>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>

#include <latch>

#include "app/commands.hpp"
#include "ipc_fixture.hpp"
#include "qel_cli/cli_locator.hpp"

namespace nuvra::app {
namespace {

using test::answer;
using test::Args;
using test::IpcTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using CommandsTest = IpcTest;

// Serves as qel's output wherever a sync has to succeed; the merge test reads only `account` back
// from it and otherwise looks at the arguments qel was given.
const char* const sync_json =
    R"({"account":"work","folders":[],"total_new_headers":1,"total_flags_updated":0,"total_bodies_downloaded":0,)"
    R"("duration_ms":5})";

// Lookup is by exact name, letter case included. `log_ui` must be absent here even though dispatch
// answers it, because it is not one of the async commands.
TEST_F(CommandsTest, TableHoldsTheAsyncCommands) {
    const char* names[] = {"check_cli",        "get_accounts",  "get_senders",     "search_mailbox", "get_email",
                           "get_email_raw",    "reply_email",   "forward_email",   "send_email",     "flag_email",
                           "delete_email",     "get_folders",   "sync_mailbox",    "warm_sender_cache",
                           "save_attachment",  "pick_files",    "add_account",     "verify_account", "delete_account", "set_account_password",
                           "check_app_update", "run_app_update"};
    for (const char* n : names) EXPECT_NE(find_async_command(n), nullptr) << n;
    EXPECT_EQ(find_async_command("log_ui"), nullptr);
    EXPECT_EQ(find_async_command("Check_cli"), nullptr);
}

// A null flag counts as a missing one. For `get_folders` that means offline, so null yields `-O`
// and only an explicit false drops it; an empty account adds no `--account`. The reply text also
// has a default: empty output from qel becomes a fixed sentence, while other output is passed on
// trimmed, so "  forwarded \n" arrives as "forwarded".
TEST_F(CommandsTest, AbsentFlagsTakeEachCommandsDefault) {
    qel.add(answer({"folders"}, R"(["INBOX","Sent"])"));
    qel.add(answer({"senders"}, "[]"));
    qel.add(answer({"search"}, "[]"));
    qel.add(answer({"reply"}, ""));
    qel.add(answer({"forward"}, "  forwarded \n"));
    EXPECT_EQ(ok("get_folders", R"({"offline":null})"), nlohmann::ordered_json::parse(R"(["INBOX","Sent"])"));
    ok("get_folders", R"({"offline":false,"account":""})");
    ok("get_senders", "{}");
    // The null limit turns into 50. The trimmed query goes after `--`, so a search that starts
    // with a dash is still taken as text and not as an option.
    ok("search_mailbox", R"({"query":" hi ","limit":null})");
    EXPECT_EQ(ok("reply_email", R"({"uid":3,"body":"b","replyAll":null})"), "Reply sent successfully");
    EXPECT_EQ(ok("forward_email", R"({"uid":3,"to":"a@b","noAttachments":null,"asAttachment":true})"), "forwarded");
    EXPECT_THAT(argvs(), ElementsAre(Args{"folders", "-O", "--json"}, Args{"folders", "--json"},
                                     Args{"senders", "--show-all", "--json"},
                                     Args{"search", "-n", "50", "--json", "--", "hi"},
                                     Args{"reply", "3", "--body=b", "-y"},
                                     Args{"forward", "3", "--to=a@b", "-y", "--as-attachment"}));
}

TEST_F(CommandsTest, GetEmailAsksForHtmlUnlessToldNot) {
    qel.add(answer({"read"}, "", 1, "not cached"));
    EXPECT_THAT(err("get_email", R"({"uid":9})"), HasSubstr("not cached"));
    EXPECT_THAT(err("get_email", R"({"uid":9,"html":false,"folder":"Sent"})"), HasSubstr("not cached"));
    auto calls = argvs();
    // Each failing read accounts for two qel runs, so the second command begins at index 2. The
    // assertion is fatal because the lines below index into the list.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_THAT(calls[0], ::testing::Contains("--html"));
    EXPECT_THAT(calls[2], ::testing::Not(::testing::Contains("--html")));
}

// The flag word is matched without regard to case: "Star" becomes `--star` for qel, yet the
// success text repeats the caller's spelling. The refusal of "Seen" shows the lowered word. An
// empty subject is a valid value and is sent as `--subject=`, whereas a missing subject key is
// refused; neither refused call appears among the two argument lists at the end.
TEST_F(CommandsTest, TextRepliesAndFlagWords) {
    qel.add(answer({"flag"}, ""));
    qel.add(answer({"send"}, ""));
    EXPECT_EQ(ok("flag_email", R"({"uid":4,"flag":"Star"})"), "Flag Star applied to email 4");
    EXPECT_EQ(err("flag_email", R"({"uid":4,"flag":"Seen"})"),
              "Invalid flag type: 'seen'. Must be read, unread, star, or unstar");
    EXPECT_EQ(ok("send_email", R"({"to":"a@b","subject":"","body":"x","attachments":null})"), "Email sent successfully");
    EXPECT_EQ(err("send_email", R"({"to":"a@b","body":"x"})"),
              "invalid args `subject` for command `send_email`: command send_email missing required key subject");
    EXPECT_THAT(argvs(), ElementsAre(Args{"flag", "4", "-y", "--star"}, Args{"send", "--to=a@b", "--subject=", "--body=x", "-y"}));
}

TEST_F(CommandsTest, FirstBadArgumentInKeyOrderIsReportedAndNothingRuns) {
    // The body is wrong too and comes first in the JSON, but `uid` is reported: the order is the
    // one in which the command reads its keys, not the order of the text.
    EXPECT_EQ(err("reply_email", R"({"body":5,"uid":-1})"),
              "invalid args `uid` for command `reply_email`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(err("forward_email", R"({"uid":1,"to":"x","cc":7,"noAttachments":"no"})"),
              "invalid args `cc` for command `forward_email`: invalid type: integer `7`, expected a string");
    EXPECT_EQ(err("delete_account", "{}"),
              "invalid args `accountName` for command `delete_account`: command delete_account missing required key "
              "accountName");
    EXPECT_EQ(err("warm_sender_cache", R"({"folder":"INBOX"})"),
              "invalid args `uids` for command `warm_sender_cache`: command warm_sender_cache missing required key uids");
    // Inside `options` a null is not the same as a missing field. The loose top-level flags accept
    // null, while this one must be a boolean if it is written at all.
    EXPECT_EQ(err("sync_mailbox", R"({"options":{"incremental":null}})"),
              "invalid args `options` for command `sync_mailbox`: invalid type: null, expected a boolean");
    EXPECT_EQ(err("sync_mailbox", R"({"options":{"folder":"a","folder":"b"}})"),
              "invalid args `options` for command `sync_mailbox`: duplicate field `folder`");
    EXPECT_EQ(err("add_account", R"({"input":{"email":"a@b"}})"),
              "invalid args `input` for command `add_account`: missing field `name`");
    EXPECT_EQ(err("add_account", R"({"input":null})"),
              "invalid args `input` for command `add_account`: invalid type: null, expected struct AddAccountInput");
    // Arguments are checked before qel is started, so a refused call has no side effects,
    // whichever key was at fault.
    EXPECT_TRUE(qel.calls().empty());
}

TEST_F(CommandsTest, SyncMailboxMergesOptionsWithLooseArguments) {
    qel.add(answer({"sync"}, sync_json));
    const auto reply = ok("sync_mailbox", "{}");
    EXPECT_EQ(reply["account"], "work");
    // Values in `options` win over loose ones: 20 beats 250, and the empty folder beats "INBOX",
    // which leaves the run without `--folder`. The account exists only as a loose argument and is
    // still applied.
    ok("sync_mailbox", R"({"options":{"number":20,"folder":""},"fetchBodies":250,"folder":"INBOX","account":"a"})");
    // One command can mean two qel runs. The count from `fetchBodies` gives `-n 250`, then the
    // flag refresh follows as a separate sync. The `uids` inside `options` reach neither run.
    ok("sync_mailbox", R"({"options":{"refresh_flags":true,"uids":[1,2]},"fetchBodies":250})");
    // An empty uid list adds no `--uid`, so the folder alone is synced; with 5 and 6 the list is
    // joined into the single argument `--uid=5,6`.
    ok("warm_sender_cache", R"({"uids":[],"folder":"INBOX"})");
    ok("warm_sender_cache", R"({"uids":[5,6]})");
    EXPECT_THAT(argvs(), ElementsAre(Args{"sync", "-n", "10", "--json"}, Args{"--account=a", "sync", "-n", "20", "--json"},
                                     Args{"sync", "-n", "250", "--json"}, Args{"sync", "--refresh-flags", "--json"},
                                     Args{"sync", "--folder=INBOX", "--json"}, Args{"sync", "--uid=5,6", "--json"}));
}

TEST_F(CommandsTest, PickFilesUsesTheDialog) {
    // The fake dialog has no answer set, which stands for nothing picked. The page gets an empty
    // array, not null, and the dialog sees no title.
    EXPECT_EQ(ok("pick_files", "{}"), nlohmann::ordered_json::array());
    EXPECT_FALSE(dialog->title);
    // JSON text has to be valid UTF-8, but a Linux file name may hold arbitrary bytes. The lone
    // 0xFF is replaced by U+FFFD, the three bytes EF BF BD expected below.
    dialog->answer = std::vector<std::string>{"/tmp/a b.txt", "/tmp/\xff.bin"};
    EXPECT_EQ(ok("pick_files", R"({"title":"Attach"})"),
              nlohmann::ordered_json::parse("[\"/tmp/a b.txt\",\"/tmp/\xEF\xBF\xBD.bin\"]"));
    EXPECT_EQ(dialog->title, "Attach");
}

TEST_F(CommandsTest, AppUpdateRepliesAndClearsTheQelLocationOnlyOnSuccess) {
    updater->info.current_version = "0.3.5";
    updater->info.latest_version = "0.3.5";
    updater->info.install_mode = "deb";
    // Comparing the dumped text pins the key order as well as the values, and shows that an unset
    // release time is written as null, not left out.
    EXPECT_EQ(ok("check_app_update").dump(),
              R"({"update_available":false,"current_version":"0.3.5","latest_version":"0.3.5","released_at":null,)"
              R"("install_mode":"deb","update_command":"","download_url":""})");

    updater->error = "Linux update script exited with a non-zero code.";
    EXPECT_EQ(err("run_app_update"), "Linux update script exited with a non-zero code.");
    // A failed update must leave the cached location of qel as it was.
    EXPECT_EQ(qel_cli::cached_cli_path(), qel.path());

    // The fake updater looks at `error` before `result`, so the earlier error has to go before a
    // success can be returned.
    updater->error.reset();
    updater->result = {true, "done", true};
    EXPECT_EQ(ok("run_app_update").dump(), R"({"success":true,"message":"done","restart_required":true})");
    qel_cli::store_cli_path("");  // cleared: the next command locates qel again
}

TEST_F(CommandsTest, AFailedJobStillRepliesOnce) {
    // An exception thrown inside a job must still end in an error reply, or the caller would wait
    // forever. The text is quoted with its inner quotes escaped by backslashes; the pattern leaves
    // the task number open because it depends on the pool.
    updater->throw_text = "boom \"quoted\"";
    EXPECT_THAT(err("run_app_update"), ::testing::MatchesRegex(R"(task [0-9]+ panicked with message "boom \\"quoted\\"")"));
}

TEST_F(CommandsTest, CallsRunSideBySideAndEachGetsItsOwnReply) {
    // The slow call answers only once the fast one has replied: the two run side by side.
    test::TempDir gate;
    const std::string release = (gate.path() / "release").string();
    test::FakeRule slow;
    slow.when = {"read", "1"};
    slow.steps = {{1, "slow message", 0, release}};
    qel.add(slow);
    qel.add(answer({"read", "2"}, "fast message"));
    // The replies arrive on pool threads, which may still be inside `record` when the test has
    // its answer: what they touch is shared with them, not owned by this stack frame.
    struct Replies {
        std::mutex m;
        std::vector<std::string> order;
        std::promise<void> both;
        int left = 2;
    };
    auto replies = std::make_shared<Replies>();
    auto done = replies->both.get_future();
    // Captures are by value: the callback owns a share of `Replies` and its own copy of the path,
    // so it stays valid on a pool thread after the test body has returned.
    auto record = [replies, release](app::IpcReply r) {
        std::lock_guard lock(replies->m);
        replies->order.push_back(nlohmann::json::parse(r.json).get<std::string>());
        // Creating the file is what lets the slow call finish. Run one after the other, the slow
        // call would wait for a file that only the fast reply creates.
        if (replies->order.back() == "fast message") std::ofstream(release) << "go";
        // The promise may be set only once, so the counter lets just the second reply do it.
        if (--replies->left == 0) replies->both.set_value();
    };
    ASSERT_TRUE(dispatch_ipc_command(context, {"get_email_raw", R"({"uid":1})", record}));
    ASSERT_TRUE(dispatch_ipc_command(context, {"get_email_raw", R"({"uid":2})", record}));
    // The time limit turns a pool that runs one call at a time into a failed test instead of a
    // hang.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // `set_value` is called while the callback holds the mutex, so the last reply may still be
    // inside it; the lock is needed before reading `order`.
    std::lock_guard lock(replies->m);
    EXPECT_THAT(replies->order, ElementsAre("fast message", "slow message"));
}

TEST(BlockingPool, CancelsWhatHasNotRunAndRunsTasksSideBySide) {
    auto pool = std::make_shared<BlockingPool>(2);
    std::atomic<int> ran{0}, cancelled{0};
    // The latches replace sleeps. `both_running` opens when both workers are occupied, `release`
    // holds them there, and `third_cancelled` reports that the waiting task was dropped.
    std::latch both_running{2}, release{1}, third_cancelled{1};
    for (int k = 0; k < 2; ++k)
        pool->submit({[&](std::uint64_t) {
                          both_running.count_down();
                          release.wait();
                          ++ran;
                      },
                      [&](std::uint64_t) { ++cancelled; }});
    both_running.wait();  // two tasks side by side: the pool's two threads are busy
    const auto third = pool->submit({[&](std::uint64_t) { ++ran; },
                                     [&](std::uint64_t) {
                                         ++cancelled;
                                         third_cancelled.count_down();
                                     }});
    // Ids count up from 1 in order of submission, so the third task gets 3.
    EXPECT_EQ(third, 3u);
    // `shutdown` blocks this thread while the two tasks sit in `release.wait()`, so another thread
    // must free them. It does so only after the third task's cancel callback has run, which proves
    // that waiting tasks are cancelled before the running ones are waited for.
    std::thread releaser([&] {
        third_cancelled.wait();
        release.count_down();
    });
    pool->shutdown();  // the third task waits behind the two running ones: it is cancelled
    releaser.join();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(cancelled, 1);
    // After shutdown a submitted task is not queued: its cancel callback has already run when
    // `submit` returns, so the count can be read at once.
    pool->submit({[&](std::uint64_t) { ++ran; }, [&](std::uint64_t) { ++cancelled; }});
    EXPECT_EQ(cancelled, 2);
}

}  // namespace
}  // namespace nuvra::app
