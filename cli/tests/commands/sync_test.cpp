/*
 * Checks the sync command from choosing a mode to printing its result. The first tests cover the
 * text helpers and the tables, built from statistics that add_folder sums into account totals. The
 * later ones run the whole command with a runner passed in as a callable, so that no server is
 * needed: the command picks the accounts, calls the runner for each, and turns its statistics or
 * error into text, JSON, a skip notice or a failed status. The last two use the real entry point,
 * once for the demo account and once with the account's lock already held.
 */
#include "commands/sync.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/stats_json.hpp"
#include "terminal/terminal.hpp"
#include "mail/cache/sync_lock.hpp"
#include "mail/sync/account.hpp"
#include "mail/cache/cache_fixture.hpp"
#include "test_support.hpp"

using namespace qel;
using commands::SyncCommandOptions;
using sync::AccountSyncStats;
using sync::FolderSyncStats;
using sync::SyncMode;

TEST(SyncCommand, ModeChoice) {
    // The rows go up in precedence: given UIDs win over refreshing flags, which wins over filling
    // gaps, and a plain window is the fallback. Without a number a window takes 10 and a flag
    // refresh 10000. The last row shows that UIDs also make the number irrelevant.
    struct Case {
        std::vector<uint32_t> uids;
        bool refresh_flags, fill_missing;
        std::optional<uint32_t> number;
        std::string expected;
    } cases[] = {
        {{}, false, false, std::nullopt, "Window { number: 10 }"},
        {{}, false, true, 50, "FillMissing { number: 50 }"},
        {{}, true, false, std::nullopt, "RefreshFlags { number: 10000 }"},
        {{}, true, true, 500, "RefreshFlags { number: 500 }"},
        {{42, 43}, true, true, 5, "TargetedUids { uids: [42, 43] }"},
    };
    for (const auto& c : cases) {
        // Comparing the debug text checks the kind of mode and its values in one step.
        EXPECT_EQ(sync::mode_debug_text(commands::choose_sync_mode(c.uids, c.refresh_flags, c.fill_missing, c.number)),
                  c.expected);
    }
}

TEST(SyncCommand, UidSpanMarks) {
    struct Case {
        // A span runs from the high UID to the low one, and each flag marks its own end. A single
        // UID is folded into one number only when both ends were reached; with one flag it stays a
        // range. Without a span the flags give no text, and a text that is not a range comes back
        // unchanged.
        std::optional<std::string> span;
        std::optional<bool> highest, lowest;
        std::optional<std::string> expected;
    } cases[] = {
        {std::nullopt, true, true, std::nullopt},
        {"25..11", false, false, "25..11"},
        {"25..11", true, false, "25 (highest)..11"},
        {"25..1", true, true, "25 (highest)..1 (lowest)"},
        {"7..7", true, true, "7 (highest & lowest)"},
        {"7..7", true, false, "7 (highest)..7"},
        {"7..7", false, true, "7..7 (lowest)"},
        {"odd", true, true, "odd"},
    };
    for (const auto& c : cases) {
        FolderSyncStats f;
        f.traversed_span = c.span;
        f.reached_highest = c.highest;
        f.reached_lowest = c.lowest;
        EXPECT_EQ(commands::format_uid_span(f), c.expected);
    }
}

TEST(SyncCommand, ProgressText) {
    // The folder name is decoded before it is printed. Called without a width, the function does
    // not shorten anything.
    EXPECT_EQ(commands::sync_progress_text("main", "&AMQ-rger", 1200, 10000),
              "Synchronizing account 'main': Ärger 1200 / 10000");
    // Too long for the line: the account's name gives way first, then the folder's; the counts
    // stay whole.
    const std::string long_name(60, 'n');
    struct Case {
        std::string_view folder;
        unsigned columns;
        std::string expected;
    };
    // In the first case the fixed words, the counts and "INBOX" leave 34 columns for the account,
    // that is 31 letters and three dots, 76 in total. At 50 columns the account is reduced to the
    // dots alone and the folder gets the 10 columns that remain. A width of 0 means no limit.
    for (const Case& c : {Case{"INBOX", 76, "Synchronizing account '" + std::string(31, 'n') + "...': INBOX 500 / 5000"},
                          Case{"INBOX", 0, "Synchronizing account '" + long_name + "': INBOX 500 / 5000"},
                          Case{"Projects/Quarterly reports", 50, "Synchronizing account '...': Project... 500 / 5000"}}) {
        const std::string text = commands::sync_progress_text(long_name, c.folder, 500, 5000, c.columns);
        EXPECT_EQ(text, c.expected);
        // With no limit there is no bound to compare with.
        if (c.columns != 0) {
            EXPECT_LE(qel::terminal::display_width(text), c.columns);
        }
    }
}

TEST(SyncCommand, AlignColumns) {
    // Called without least widths, so the longest cell alone sets a column: "INBOX-long" takes 10,
    // and the next column starts after two more blanks.
    EXPECT_EQ(commands::align_columns("Folder\tWindow\tLast\nINBOX-long\t10\tx\n"),
              "Folder      Window  Last\nINBOX-long  10      x\n");
    // Width counts terminal columns, not bytes.
    EXPECT_EQ(commands::align_columns("Entwürfe\t1\nab\t2\n"), "Entwürfe  1\nab        2\n");
}

TEST(SyncCommand, Tables) {
    AccountSyncStats window;
    window.mode = "window";
    // Printed in seconds with two decimals, so 1234 ms shows as 1.23s.
    window.duration_ms = 1234;
    FolderSyncStats inbox;
    inbox.folder = "INBOX";
    inbox.new_headers = 3;
    inbox.bodies_downloaded = 2;
    inbox.flags_updated = 1;
    inbox.total_messages = 40;  // on the server; the table shows what is cached
    inbox.cached_messages = 12;
    inbox.unread_messages = 5;
    inbox.window = 10;
    // Adding a folder also adds its counters to the account's totals, so they must be set before
    // this call. The two folders here have equal counters, hence 6 new headers, 4 bodies and 2
    // flags in the closing line.
    window.add_folder(inbox);
    FolderSyncStats other = inbox;
    // The control character is a tab, which is also the column separator. If it were not replaced
    // before alignment, it would open an extra cell and shift the row.
    other.folder = "&AMQ-rger\t";  // modified UTF-7 and a control character
    window.add_folder(other);
    EXPECT_EQ(commands::render_sync_result(window, false),
              "Folder  Window  Headers Synced  Bodies Cached  Flags Updated  Total Cached  Unread\n"
              "INBOX   10      3 new           2 downloaded   1              12            5\n"
              "Ärger\xEF\xBF\xBD  10      3 new           2 downloaded   1              12            5\n"
              "\n"
              "Sync complete: 6 new header(s), 4 body(ies) cached, 2 flag(s) updated in 1.23s.\n");
    // The flag says that the run fetched headers only; the bodies cell then shows 0 with that
    // remark, whatever the counter holds.
    EXPECT_NE(commands::render_sync_result(window, true).find("0 (headers only)"), std::string::npos);

    AccountSyncStats targeted;
    targeted.mode = "targeted";
    FolderSyncStats t;
    // The struct is changed and added a second time below; the first folder's row shows that the
    // earlier values were kept.
    t.folder = "INBOX";
    t.targeted_uids = std::vector<uint32_t>{42, 43, 44};
    t.removed_uids = {43};  // gone from the server, and from the cache
    targeted.add_folder(t);
    t.folder = "Archive";
    // Three UIDs are listed one by one in the table, but twelve are shortened to a count and a
    // range. The notice for removed ones has its own limit: of the 11 here it names ten and ends
    // with dots. One removed UID gets the singular wording.
    t.targeted_uids = std::vector<uint32_t>{40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51};
    t.removed_uids = {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};
    targeted.add_folder(t);
    auto text = commands::render_sync_result(targeted, false);
    EXPECT_NE(text.find("INBOX    42, 43, 44"), std::string::npos) << text;
    EXPECT_NE(text.find("Archive  12 UIDs (40..51)"), std::string::npos) << text;
    EXPECT_NE(text.find("Targeted sync complete: 0 new header(s), 0 body(ies) cached, 0 flag(s) updated in 0.00s.\n"
                        "Email UID 43 is no longer in folder 'INBOX' on the server (another client deleted or moved "
                        "it); it was removed from the local cache.\n"
                        "Email UIDs 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, ... are no longer in folder 'Archive' on "
                        "the server (another client deleted or moved them); they were removed from the local cache.\n"),
              std::string::npos)
        << text;

    AccountSyncStats fill;
    fill.mode = "fill-missing";
    FolderSyncStats f;
    f.folder = "INBOX";
    // Ten messages without a body were asked for and ten bodies came. Four of them were new
    // headers as well, which is the number that counts in the headers-only run further down.
    f.requested_deficit = 10;
    f.bodies_downloaded = 10;
    f.new_headers = 4;
    f.traversed_span = "25..1";
    f.reached_highest = true;
    f.reached_lowest = true;
    f.flags_verified = 15;
    f.total_messages = 900;
    // The Total Cached column takes this 30, not the 900 messages on the server.
    f.cached_messages = 30;
    fill.add_folder(f);
    text = commands::render_sync_result(fill, false);
    // The heading row is compared whole, because this mode has its own set of columns; the row and
    // the closing line are then searched for separately.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Folder  Requested  Bodies Acquired  Traversed Span            Flags Verified  Total Cached  Unread");
    EXPECT_NE(text.find("10 downloaded    25 (highest)..1 (lowest)  15 verified     30            0"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Fill-missing sync complete: 10 missing email(s) cached across span 25 (highest)..1 (lowest) "
                        "in 0.00s.\n"),
              std::string::npos);
    // The same statistics read as a headers-only run: the column is renamed, and the closing line
    // counts the 4 new headers instead of the 10 bodies.
    text = commands::render_sync_result(fill, true);
    EXPECT_NE(text.find("Headers Acquired"), std::string::npos);
    EXPECT_NE(text.find("complete: 4 missing email(s)"), std::string::npos);

    AccountSyncStats flags;
    flags.mode = "refresh-flags";
    FolderSyncStats r;
    r.folder = "INBOX";
    r.cached_count = 600;
    r.flags_verified = 600;
    r.flags_updated = 2;
    flags.add_folder(r);
    r.folder = "Sent";
    // Unset values print as "-" and add nothing to the sum, so the closing line says 600 checked.
    // The 2 updated flags are still in the reused struct and count again, which makes 4.
    r.flags_verified = std::nullopt;
    r.cached_count = std::nullopt;
    flags.add_folder(r);
    EXPECT_EQ(commands::render_sync_result(flags, false),
              "Folder  Cached Emails  Flags Checked  Flags Updated  Unread\n"
              "INBOX   600            600            2              0\n"
              "Sent    -              -              2              0\n"
              "\n"
              "Flag refresh complete: checked 600 email(s), updated 4 flag(s) in 0.00s.\n");

    // Without folders the result is a single sentence, with neither a table nor a closing line.
    AccountSyncStats none;
    none.mode = "window";
    EXPECT_EQ(commands::render_sync_result(none, false), "No folders synchronized.\n");
}

TEST(SyncCommand, StatsJson) {
    AccountSyncStats s;
    s.account = "work";
    s.mode = "fill-missing";
    FolderSyncStats f;
    f.folder = "INBOX";
    f.new_headers = 1;
    f.requested_deficit = 10;
    f.traversed_span = "9..1";
    f.reached_highest = true;
    f.reached_lowest = true;
    f.flags_verified = 3;
    s.add_folder(f);
    s.duration_ms = 7;
    // The full text is compared, so the order of the keys is part of the check. Optional fields
    // appear only when they are set: the fill-missing ones are here, targeted_uids is not. The one
    // new header counts as backfilled because none is recorded as having arrived.
    EXPECT_EQ(commands::to_json(s).dump(),
              R"({"account":"work","mode":"fill-missing","folders":[{"folder":"INBOX","new_headers":1,)"
              R"("arrived_headers":0,"backfilled_headers":1,"flags_updated":0,"bodies_downloaded":0,"total_messages":0,)"
              R"("unread_messages":0,"requested_deficit":10,)"
              R"("traversed_span":"9..1","reached_highest":true,"reached_lowest":true,"flags_verified":3}],)"
              R"("total_new_headers":1,"total_arrived_headers":0,"total_backfilled_headers":1,"total_flags_updated":0,)"
              R"("total_bodies_downloaded":0,"duration_ms":7})");
    FolderSyncStats t;
    t.folder = "B&APw-cher";  // shown decoded, as every JSON gives folder names
    t.targeted_uids = std::vector<uint32_t>{4, 2};
    EXPECT_EQ(commands::to_json(t)["folder"], "B\u00fccher");
    t.folder = "X";
    t.targeted_uids = std::vector<uint32_t>{4, 2};
    // The UIDs stay in the given order, 4 before 2, and the unset fill-missing fields are left
    // out.
    EXPECT_EQ(commands::to_json(t).dump(),
              R"({"folder":"X","new_headers":0,"arrived_headers":0,"backfilled_headers":0,"flags_updated":0,)"
              R"("bodies_downloaded":0,"total_messages":0,)"
              R"("unread_messages":0,"targeted_uids":[4,2]})");
}

namespace {

struct Outputs {
    std::string out, err;
    Status status;
};

config::EmailConfig account_named(const std::string& name, const std::string& user) {
    config::EmailConfig a;
    a.name = name;
    a.username = user;
    return a;
}

// The selected account is "work" in every run. The table of accounts matters only when the options
// ask for all accounts and it is not empty. Both streams are captured, because skip notices go to
// standard error in text mode and to standard output in JSON mode.
Outputs run_command(const SyncCommandOptions& options, const std::map<std::string, config::EmailConfig>& accounts,
                    const commands::AccountSyncRunner& runner, bool is_default = true) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outputs o;
    o.status = commands::run_sync_command_with(options, account_named("work", "me@work.example"), accounts, "work",
                                               is_default, runner);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// There is a mode but no folder, so a successful account prints as "No folders synchronized." or
// as an empty folder list.
AccountSyncStats stats_for(const config::EmailConfig& a, const SyncMode& mode) {
    AccountSyncStats s;
    s.account = a.name;
    s.mode = std::string(sync::mode_label(mode));
    return s;
}

}  // namespace

TEST(SyncCommand, AccountsSkipsAndErrors) {
    // "home" has no name of its own. The runner still sees it as "home", so the command must fill
    // in the table key before the call.
    std::map<std::string, config::EmailConfig> accounts{{"home", account_named("", "me@home.example")},
                                                        {"work", account_named("work", "me@work.example")}};
    std::vector<std::string> seen;
    // Records each call as account and folder, with "*" when no folder is passed, which is how a
    // run over all folders arrives here.
    auto runner = [&](store::MailStore&, const std::optional<std::string>& folder, bool, const SyncMode& mode,
                      const config::EmailConfig& a) -> Result<AccountSyncStats> {
        seen.push_back(a.name + ":" + folder.value_or("*"));
        if (a.name == "home") return make_error(sync::sync_in_progress_text("home"));
        return stats_for(a, mode);
    };

    // One account, default folder, text: header line, empty line, "No folders synchronized.".
    auto o = run_command(SyncCommandOptions{}, accounts, runner);
    ASSERT_TRUE(o.status.ok());
    EXPECT_EQ(seen, (std::vector<std::string>{"work:INBOX"}));
    EXPECT_EQ(o.out, "Account: work (me@work.example) (default)\n\nNo folders synchronized.\n");

    // All accounts as JSON: the skip object when "home" comes up (its table key as its name), then
    // an array without it.
    seen.clear();
    SyncCommandOptions all;
    all.all_accounts = true;
    all.all_folders = true;
    all.json = true;
    o = run_command(all, accounts, runner);
    ASSERT_TRUE(o.status.ok());
    // The accounts run in the sorted order of the map's keys, so the skip of "home" is printed
    // before the array that holds "work".
    EXPECT_EQ(seen, (std::vector<std::string>{"home:*", "work:*"}));
    EXPECT_EQ(o.out,
              "{\"status\":\"skipped\",\"reason\":\"sync already in progress\"}\n"
              "[{\"account\":\"work\",\"mode\":\"window\",\"folders\":[],\"total_new_headers\":0,"
              "\"total_arrived_headers\":0,\"total_backfilled_headers\":0,\"total_flags_updated\":0,"
              "\"total_bodies_downloaded\":0,\"duration_ms\":0}]\n");
    EXPECT_EQ(o.err, "");

    // Text: the skip goes to standard error.
    all.json = false;
    o = run_command(all, accounts, runner);
    EXPECT_EQ(o.err, "[sync] Another sync process is already running for account 'home'. Skipping.\n");
    // A search from the end that may match only at position 0 tests how the text begins. The
    // skipped account leaves nothing before the heading of "work".
    EXPECT_EQ(o.out.rfind("Account: work (me@work.example) (default)\n", 0), 0u);

    // A failing account: the others are still synchronised and printed, and the command fails
    // at the end naming it, as text and as JSON. Alone, its error is the command's.
    std::map<std::string, config::EmailConfig> three{{"a", account_named("a", "me@a.example")},
                                                     {"b", account_named("b", "me@b.example")},
                                                     {"c", account_named("c", "me@c.example")}};
    // Fails for "b", the middle one of three, so that an account must be run both before and after
    // the failure. It also fails for "work", which the single run below uses.
    auto failing = [&](store::MailStore&, const std::optional<std::string>&, bool, const SyncMode& mode,
                       const config::EmailConfig& a) -> Result<AccountSyncStats> {
        seen.push_back(a.name);
        if (a.name == "b" || a.name == "work") return make_error("Connection refused");
        return stats_for(a, mode);
    };
    for (bool as_json : {false, true}) {
        seen.clear();
        all.json = as_json;
        o = run_command(all, three, failing);
        // "c" is called after "b" has failed, so an error does not stop the loop.
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
        ASSERT_FALSE(o.status.ok());
        EXPECT_EQ(o.status.error(), "Failed to synchronize account 'b': Connection refused");
        if (as_json) {
            EXPECT_NE(o.out.find(R"([{"account":"a")"), std::string::npos) << o.out;
            EXPECT_NE(o.out.find(R"({"account":"c")"), std::string::npos) << o.out;
        } else {
            EXPECT_NE(o.out.find("Account: a (me@a.example)"), std::string::npos) << o.out;
            EXPECT_NE(o.out.find("Account: c (me@c.example)"), std::string::npos) << o.out;
        }
    }
    all.json = false;
    // A single account's error comes back without the "Failed to synchronize account" prefix.
    // Nothing is printed, so even the account's heading has to wait until the runner succeeds.
    o = run_command(SyncCommandOptions{}, accounts, failing);
    ASSERT_FALSE(o.status.ok());
    EXPECT_EQ(o.status.error(), "Connection refused");
    EXPECT_EQ(o.out, "");

    // --json without --all-accounts is one object; an empty table runs the selected account.
    SyncCommandOptions json;
    json.json = true;
    json.all_accounts = true;
    seen.clear();
    o = run_command(json, {}, runner);
    EXPECT_EQ(seen, (std::vector<std::string>{"work:INBOX"}));
    json.all_accounts = false;
    o = run_command(json, accounts, runner);
    EXPECT_EQ(o.out.front(), '{');
}

// The skip follows the kind the lock check gives its error, not the words: a reworded busy error
// still skips, and another failure that quotes the busy text still fails the run.
TEST(SyncCommand, SkipsByTheBusyKindNotByTheText) {
    // The options below do not ask for all accounts, so the command runs "work", not the account
    // in this table; the outcome rests on the error alone.
    std::map<std::string, config::EmailConfig> accounts{{"home", account_named("home", "me@home.example")}};
    // The second error has other words but keeps its kind, and the third has the familiar words
    // without the kind. Matching on text would get both of them wrong.
    const struct {
        ErrorText error;
        bool skipped;
    } cases[] = {
        {sync::sync_in_progress_text("home"), true},
        {sync::sync_in_progress_text("home").reworded("Ein anderer Abgleich läuft bereits."), true},
        {ErrorText("Server said: Another sync process is already running"), false},
    };
    for (const auto& c : cases) {
        auto runner = [&](store::MailStore&, const std::optional<std::string>&, bool, const SyncMode&,
                          const config::EmailConfig&) -> Result<AccountSyncStats> { return make_error(c.error); };
        auto o = run_command(SyncCommandOptions{}, accounts, runner);
        // A skip counts as success. Its notice is the command's own sentence, since it begins the
        // same way even when the error was reworded.
        EXPECT_EQ(o.status.ok(), c.skipped) << c.error;
        EXPECT_EQ(o.err.rfind("[sync] Another sync process is already running", 0) == 0, c.skipped)
            << c.error;
    }
}

TEST(SyncCommand, FolderThatFailedIsPrintedThenFailsTheCommand) {
    std::map<std::string, config::EmailConfig> accounts{{"work", account_named("work", "me@work.example")}};
    auto runner = [&](store::MailStore&, const std::optional<std::string>&, bool, const SyncMode& mode,
                      const config::EmailConfig& a) -> Result<AccountSyncStats> {
        // The runner itself succeeds and lists the failed folder inside its statistics, so the
        // command has a result to print before it turns the entry into its error.
        AccountSyncStats s = stats_for(a, mode);
        s.failed_folders.push_back({"INBOX", "UIDVALIDITY changed and the cached messages could not be removed: busy"});
        return s;
    };
    // The folder's own message is wrapped with the folder and account names, so the final status
    // shows where it came from.
    const std::string error =
        "Failed to synchronize folder 'INBOX' of account 'work': UIDVALIDITY changed and the cached messages could "
        "not be removed: busy";
    for (bool json : {false, true}) {
        SyncCommandOptions options;
        options.json = json;
        auto o = run_command(options, accounts, runner);
        ASSERT_FALSE(o.status.ok()) << json;
        EXPECT_EQ(o.status.error(), error);
        if (json) {
            // In JSON the failure also appears in the printed object, in a list of errors with
            // folder and text.
            EXPECT_NE(o.out.find(R"("errors":[{"folder":"INBOX","error":"UIDVALIDITY changed)"),
                      std::string::npos)
                << o.out;
        } else {
            EXPECT_EQ(o.out.rfind("Account: work", 0), 0u) << o.out;
        }
    }
}

TEST(SyncCommand, DemoAccountReportsTheSimulatedSync) {
    // Declared before the environment override and therefore destroyed after it, so the directory
    // exists for as long as the variable points to it.
    test::TempDir dir;
    test::ScopedEnv env("QEL_CONFIG_DIR", (dir / "cfg").string());
    testing::internal::CaptureStdout();
    SyncCommandOptions options;
    options.json = true;
    options.demo = true;
    // The real entry point takes no runner; the demo option leads it to the simulated sync, so the
    // test needs no server.
    auto status = commands::run_sync_command(options, account_named("demo", "demo@example.com"), {}, "demo", true);
    auto out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status.ok()) << status.error();
    // Compares the beginning and then the fixed duration of 15 ms, which leaves the simulated
    // counters in between free to change.
    EXPECT_EQ(out.rfind("{\"account\":\"demo\",\"mode\":\"window\",\"folders\":[{\"folder\":\"INBOX\",", 0), 0u) << out;
    EXPECT_NE(out.find("\"duration_ms\":15}"), std::string::npos) << out;
}

// Takes kKey and the cache environment from the shared fixture and adds nothing; the separate name
// gives this test its own suite.
class SyncCommandLock : public test::CacheTest {};

// The real run for an account whose lock another process holds is a skip, not a failure.
TEST_F(SyncCommandLock, LockedAccountIsSkipped) {
    // The lock belongs to this variable and must stay in scope until the command has run. Success
    // alone is not enough, because a result without an error can still hold no lock.
    auto lock = cache::acquire_sync_lock(kKey);
    ASSERT_TRUE(lock.ok() && lock->has_value());
    // The user name is kKey itself, so the command arrives at the same lock that is held here.
    config::EmailConfig a = account_named("work", kKey);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SyncCommandOptions options;
    options.json = true;
    auto status = commands::run_sync_command(options, a, {}, "work", true);
    auto out = testing::internal::GetCapturedStdout();
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(status.ok()) << status.error();
    // In JSON mode the skip is one object on standard output, and standard error stays empty.
    EXPECT_EQ(out, "{\"status\":\"skipped\",\"reason\":\"sync already in progress\"}\n");
    EXPECT_EQ(err, "");
}
