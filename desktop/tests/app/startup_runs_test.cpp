#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>

#include "app/startup_runs.hpp"
#include "ipc_fixture.hpp"

namespace nuvra::app {
namespace {

using test::answer;
using test::Args;
using ::testing::ElementsAre;

using StartupRunsTest = test::IpcTest;

const char* const accounts_json = R"([{"name":"work","email":"me@work.example","default":true}])";
const std::string senders_json =
    R"([{"sender":"Ann","sender_email":"a@x","organization":"","email_count":1,"unread_count":1,)"
    R"("newsletter_count":0,"is_newsletter":false,"is_mixed":false,"latest_timestamp":1,"latest_subject":"s",)"
    R"("emails":[{"uid":1,"timestamp":1,"subject":"s","read":false,"is_newsletter":false}]}])";
// The page's first sender list call, keys in the page's order.
const char* const first_senders_args =
    R"({"folder":"INBOX","scan":250,"number":50,"sort":"unread","offline":true,"account":null})";

const Args accounts_argv{"accounts", "--json"};
const Args senders_argv{"senders", "--show-all", "-O", "--folder=INBOX", "-s", "250", "-n", "50", "--sort=unread", "--json"};

TEST_F(StartupRunsTest, ThePagesFirstCallsGetTheRunsStartedWithTheProgram) {
    qel.add(answer({"accounts"}, accounts_json));
    qel.add(answer({"senders"}, senders_json));
    context.startup = StartupRuns::start(context);
    qel.wait_for_calls(2);
    EXPECT_EQ(ok("get_accounts"), nlohmann::ordered_json::parse(accounts_json));
    const auto list = ok("get_senders", first_senders_args);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["sender"], "Ann");
    // Both answers came from the runs started with the program: no run of the page's own.
    EXPECT_THAT(argvs(), ElementsAre(accounts_argv, senders_argv));
    // Later calls, the same ones included, run as before.
    ok("get_accounts");
    ok("get_senders", first_senders_args);
    EXPECT_THAT(argvs(), ElementsAre(accounts_argv, senders_argv, accounts_argv, senders_argv));
}

TEST_F(StartupRunsTest, TheAccountListRunsAloneAndAPageCallWaitsForIt) {
    test::TempDir dir;
    const auto gate = dir.path() / "accounts.go";
    qel.add(test::FakeRule{{"accounts"}, {test::FakeStep{1, accounts_json, 0, gate.string()}}});
    qel.add(answer({"senders"}, senders_json));
    context.startup = StartupRuns::start(context);
    qel.wait_for_calls(1);
    // The page asks while the run is on its way; nothing else starts beside the account list.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(qel.calls().size(), 1u);
        std::ofstream{gate};
    });
    EXPECT_EQ(ok("get_accounts"), nlohmann::ordered_json::parse(accounts_json));
    release.join();
    EXPECT_EQ(ok("get_senders", first_senders_args).size(), 1u);
    EXPECT_THAT(argvs(), ElementsAre(accounts_argv, senders_argv));
}

TEST_F(StartupRunsTest, OtherCallsRunOnTheirOwnAndLeaveTheStartedAnswer) {
    qel.add(answer({"accounts"}, accounts_json));
    qel.add(answer({"senders", "--sort=unread"}, senders_json));
    qel.add(answer({"senders"}, "[]"));
    context.startup = StartupRuns::start(context);
    qel.wait_for_calls(2);
    const char* others[] = {
        R"({"folder":"INBOX","scan":250,"number":50,"sort":"recent","offline":true,"account":null})",
        R"({"folder":"INBOX","scan":250,"number":50,"sort":"unread","offline":true,"account":"work"})",
        R"({"folder":"Archive","scan":250,"number":50,"sort":"unread","offline":true,"account":null})",
        R"({"folder":"INBOX","scan":250,"number":50,"sort":"unread","offline":false,"account":null})",
    };
    for (const char* args : others) ok("get_senders", args);
    EXPECT_EQ(argvs().size(), 2u + std::size(others));
    EXPECT_EQ(ok("get_senders", first_senders_args).size(), 1u);
    EXPECT_EQ(argvs().size(), 2u + std::size(others));
}

TEST_F(StartupRunsTest, AnswersNotAskedForInTimeAreDropped) {
    qel.add(answer({"accounts"}, accounts_json));
    qel.add(answer({"senders"}, senders_json));
    context.startup = StartupRuns::start(context, std::chrono::milliseconds(0));
    qel.wait_for_calls(2);
    ok("get_accounts");
    EXPECT_THAT(argvs(), ElementsAre(accounts_argv, senders_argv, accounts_argv));
}

}  // namespace
}  // namespace nuvra::app
