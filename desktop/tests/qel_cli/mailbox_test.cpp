/*
 * Exercises the requests that list folders, senders, search hits and accounts: how each becomes a
 * qel command line and how the JSON that comes back is read or refused. The fixtures derive from
 * BridgeTest, which supplies the fake qel, the recording app and the captured log. A test adds
 * scripted answers keyed by argument words, calls a run function, then compares the parsed list,
 * the recorded arguments and the log. Where two answers could fit one command line, the narrower
 * is added first, because the first fitting answer is used.
 */
#include "qel_cli/mailbox.hpp"
#include "qel_cli/search.hpp"

#include <gmock/gmock.h>

#include "bridge_fixture.hpp"

namespace nuvra::qel_cli {
namespace {

using test::answer;
using test::Args;
using ::testing::StartsWith;

// The email_count of 2 agrees with the two entries in emails, so the "2 email(s)" logged in the
// fallback test comes out the same whichever of them is counted.
const std::string sender_list =
    R"([{"sender":"Ann","sender_email":"a@x","organization":"","email_count":2,"unread_count":0,)"
    R"("newsletter_count":0,"is_newsletter":false,"is_mixed":false,"latest_timestamp":1,"latest_subject":"s",)"
    R"("emails":[{"uid":1,"timestamp":1,"subject":"s","read":true,"is_newsletter":false},)"
    R"({"uid":2,"timestamp":0,"subject":"t","read":true,"is_newsletter":false}]}])";

class Folders : public test::BridgeTest {};

TEST_F(Folders, OfflineFirstWithFallbacks) {
    qel.add(answer({"-O"}, R"(["INBOX","Sent Items"])"));
    auto r = run_list_folders(app, true, std::string("work"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Args{"INBOX", "Sent Items"}));
    EXPECT_EQ(encode_folders_reply(*r), R"(["INBOX","Sent Items"])");
    // A single command proves that a non-empty cached list ends the call without an online run.
    // The account option stands before the subcommand.
    EXPECT_EQ(commands(), (Args{"qel --account=work folders -O --json"}));
}

TEST_F(Folders, AFolderThatOnlyHoldsOthersIsLeftOut) {
    // Entries may be plain names or objects. The unselectable parent is dropped, but its child
    // keeps its full path and stays in the list.
    qel.add(answer({"folders"}, R"(["INBOX",{"name":"[Gmail]","selectable":false},"[Gmail]/Sent Mail"])"));
    auto r = run_list_folders(app, false, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Args{"INBOX", "[Gmail]/Sent Mail"}));
}

TEST_F(Folders, AFolderObjectWithoutItsNameIsRefused) {
    // One nameless entry fails the whole call, even though it is unselectable and would have been
    // left out anyway.
    qel.add(answer({"folders"}, R"(["INBOX",{"selectable":false}])"));
    EXPECT_FALSE(run_list_folders(app, false, std::nullopt));
}

TEST_F(Folders, EmptyOfflineListGoesOnline) {
    // An empty cached folder list counts as a miss, so a second run without -O follows. Senders
    // differ: there an empty cached list is the final answer.
    qel.add(answer({"-O"}, "[]"));
    qel.add(answer({"folders"}, "[]"));
    auto r = run_list_folders(nullptr, true, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(argvs(), (std::vector<Args>{{"folders", "-O", "--json"}, {"folders", "--json"}}));
}

TEST_F(Folders, FailedOfflineRunLogsAndOnlineErrors) {
    // The offline run's standard error becomes the reason in the debug line. Its failure is not
    // returned; only the online run decides the result.
    qel.add(answer({"-O"}, "", 1, "no cache"));
    qel.add(answer({"folders"}, "oops"));
    auto r = run_list_folders(nullptr, true, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("Failed to parse folders JSON: expected value at line 1 column 1"));
    EXPECT_TRUE(logs.log().contains(LogLevel::Debug,
                                    "Offline folders cache miss (no cache) -> falling back to online fetch"));
    ASSERT_FALSE(run_list_folders(nullptr, false, std::nullopt));
    EXPECT_EQ(argvs().back(), (Args{"folders", "--json"}));  // offline false: online only
}

class Senders : public test::BridgeTest {};

TEST_F(Senders, CommandLineAndDisplay) {
    SendersRequest r;
    r.folder = std::string("Sent Items");
    r.scan = 100;
    r.number = 20;
    r.sort = std::string("unread");
    // The second argument is what puts -O in or leaves it out: r.offline keeps its default in both
    // calls.
    auto p = build_senders_args(r, true);
    EXPECT_EQ(p.args(), (Args{"senders", "--show-all", "-O", "--folder=Sent Items", "-s", "100", "-n", "20",
                              "--sort=unread", "--json"}));
    // The display form quotes values that hold spaces so that it reads as one command, while
    // args() keeps each value raw as a single argument.
    EXPECT_EQ(p.display(), "qel senders --show-all -O --folder=\"Sent Items\" -s 100 -n 20 --sort=unread --json");
    // Only the account is trimmed here: " me " becomes --account=me, while the padded folder and
    // the blank sort go through with their spaces.
    r.sort = std::string("  ");
    r.folder = std::string(" X ");
    r.account = std::string(" me ");
    auto q = build_senders_args(r, false);
    EXPECT_EQ(q.args(), (Args{"--account=me", "senders", "--show-all", "--folder= X ", "-s", "100", "-n", "20",
                              "--sort=  ", "--json"}));
    EXPECT_EQ(q.display(), "qel --account=me senders --show-all --folder=\" X \" -s 100 -n 20 --sort=\"  \" --json");
}

TEST_F(Senders, OfflineHitIsTheReplyEvenWhenEmpty) {
    qel.add(answer({"-O"}, "[]"));
    SendersRequest r;
    r.offline = true;
    auto list = run_list_senders(app, r);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    // One call shows that the empty cached list was accepted and no online run followed.
    EXPECT_EQ(qel.calls().size(), 1u);
    EXPECT_TRUE(logs.log().contains(LogLevel::Info, "qel senders --show-all -O --json -> 0 sender(s), 0 email(s)"));
}

TEST_F(Senders, CacheMissFallsBackOnline) {
    qel.add(answer({"-O"}, "", 1, "empty"));
    qel.add(answer({"senders"}, sender_list));
    SendersRequest r;
    r.offline = true;
    auto list = run_list_senders(app, r);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->size(), 1u);
    // The request names no folder, so the log line falls back to 'INBOX'.
    EXPECT_TRUE(logs.log().contains(
        LogLevel::Debug, "Cache miss for 'INBOX' (empty) -> falling back to online fetch"));
    EXPECT_TRUE(logs.log().contains(LogLevel::Info, "qel senders --show-all --json -> 1 sender(s), 2 email(s)"));
}

TEST_F(Senders, UnreadableOnlineOutput) {
    // The object stops short of sender_email, a required field, and the error ends with the raw
    // output so that the cause can be read from the message.
    qel.add(answer({"senders"}, R"([{"sender":"x"}])"));
    auto list = run_list_senders(nullptr, SendersRequest{});
    ASSERT_FALSE(list);
    EXPECT_THAT(list.error(), StartsWith("Failed to parse JSON senders (error: missing field `sender_email`"));
    EXPECT_THAT(list.error(), ::testing::EndsWith(R"(): [{"sender":"x"}])"));
}

class Search : public test::BridgeTest {};

TEST_F(Search, CommandLine) {
    SearchRequest r;
    r.query = std::string(" invoice ");
    r.folder = std::string(" Archive ");
    r.sender = std::string("billing");
    // Query and folder are trimmed, and a limit left unset gives -n 50. The query comes after
    // "--", so a query that starts with a dash cannot be taken for an option.
    EXPECT_EQ(build_search_args(r).args(),
              (Args{"search", "--folder=Archive", "-n", "50", "--sender=billing", "--json", "--", "invoice"}));
    // The display form goes to logs and events, so the query and the sender appear only as
    // lengths: "invoice" and "billing" have 7 characters each. The folder stays readable.
    EXPECT_EQ(build_search_args(r).display(), "qel search --folder=Archive -n 50 --sender=<7 chars> --json -- <7 chars>");
    SearchRequest s;
    // A query that is blank after trimming drops both itself and the "--" before it; a blank
    // account likewise writes no option.
    s.query = std::string("   ");
    s.account = std::string("  ");
    s.offline = true;
    s.limit = 5;
    s.recipient = std::string(" r ");
    s.participant = std::string("p");
    EXPECT_EQ(build_search_args(s).args(), (Args{"search", "-O", "-n", "5", "--recipient=r", "--participant=p", "--json"}));
}

TEST_F(Search, RunsOnceAndParses) {
    qel.add(answer({"search"},
                   R"([{"uid":1,"subject":"s","sender":"a","sender_email":"e","timestamp":0,"read":false,"cc":"x"}])"));
    SearchRequest r;
    r.query = std::string("two words");
    auto list = run_search(app, r);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->size(), 1u);
    // The count includes the space: "two words" is 9 characters.
    EXPECT_EQ(commands(), (Args{"qel search -n 50 --json -- <9 chars>"}));
    EXPECT_EQ(app->events()[0].payload["call_type"], "SEARCH");
    EXPECT_TRUE(logs.log().contains(LogLevel::Info, "qel search -n 50 --json -- <9 chars> -> 1 matching email(s)"));
    const auto lines = logs.log().lines();
    EXPECT_EQ(lines.back().module, "app_lib::qel_cli::search");
}

TEST_F(Search, UnreadableOutput) {
    // An object is read for its `emails` (beside where they came from); a list for itself.
    qel.add(answer({"search", "object"}, "{}"));
    // This answer also fits a search for "object", so it has to be added after the narrower one.
    qel.add(answer({"search"}, "7"));
    SearchRequest object;
    object.query = "object";
    auto list = run_search(nullptr, object);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "Failed to parse search results JSON: missing field `emails`. Output: {}");
    auto number = run_search(nullptr, SearchRequest{});
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(),
              "Failed to parse search results JSON: invalid type: integer `7`, expected a sequence at line 1 column 1. Output: 7");
}

class AccountList : public test::BridgeTest {};

TEST_F(AccountList, ListAndFailures) {
    qel.add(answer({"accounts"}, R"([{"name":"demo","email":"demo@x","default":true,"extra":1}])"));
    // run_list_accounts returns a plain list with no error beside it, so a caller sees a failure
    // only as an empty list.
    auto list = run_list_accounts(app);
    EXPECT_EQ(encode_accounts_reply(list), R"([{"name":"demo","email":"demo@x","default":true}])");
    EXPECT_EQ(argvs()[0], (Args{"accounts", "--json"}));
    EXPECT_EQ(commands()[0], "qel accounts --json");

    test::FakeQel missing_default;
    // The second account lacks "default", and that one gap empties the whole list: the valid first
    // account is not kept.
    missing_default.add(answer({}, R"([{"name":"a","email":"b","default":true},{"name":"c","email":"d"}])"));
    missing_default.use();
    EXPECT_TRUE(run_list_accounts(nullptr).empty());

    test::FakeQel failing;
    // An answer with no words fits any command line.
    failing.add(answer({}, "", 1));
    failing.use();
    auto before = app->events().size();
    EXPECT_TRUE(run_list_accounts(app).empty());
    EXPECT_EQ(app->events().size(), before + 2);  // the failed run still reports
}

TEST_F(AccountList, MissingProgramRunsNothing) {
    // With no program at the stored path nothing is started, so not even a start event is sent.
    // Compare run_cli, which reports both start and failure when handed a path that cannot run.
    store_cli_path("/nonexistent/qel");
    EXPECT_TRUE(run_list_accounts(app).empty());
    EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace nuvra::qel_cli
