#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>

#include "app/startup_runs.hpp"
#include "ipc_fixture.hpp"
#include "qel_cli/cli_locator.hpp"

namespace nuvra::app {
namespace {

using test::answer;
using test::Args;
using ::testing::ElementsAre;

const Args version_argv{"--version"};

// The engine check finds qel again by itself: here it finds the fake qel, as the other runs do.
class StartupRunsTest : public test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        qel_cli::LocatorEnvironment env;
        env.executable_path = (std::filesystem::path(qel.path()).parent_path() / "nuvra").string();
        env.fixed_system_paths = {qel.path()};
        env.env = [](const char*) { return std::optional<std::string>{}; };
        env.path_lookup = [](const std::string&) { return std::optional<std::string>{}; };
        qel_cli::set_locator_environment(env);
    }
    void TearDown() override {
        qel_cli::set_locator_environment(qel_cli::LocatorEnvironment::current());
        qel.use();
        IpcTest::TearDown();
    }
    // The runs of qel but the engine check's (`qel --version`, which the locator also runs to
    // compare the copies it finds), and the number of those.
    std::vector<std::vector<std::string>> runs() const {
        auto out = argvs();
        std::erase(out, version_argv);
        return out;
    }
    std::size_t version_runs() const { return argvs().size() - runs().size(); }
    // Waits until the planned runs have all ended (the engine check is the last).
    void wait_for_planned() const {
        for (int i = 0; i < 400 && (runs().size() < 2 || version_runs() == 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
};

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
    qel.add(answer({"--version"}, "qel 9.9.9\n"));
    qel.add(answer({"senders"}, senders_json));
    context.startup = StartupRuns::start(context);
    wait_for_planned();
    EXPECT_EQ(ok("get_accounts"), nlohmann::ordered_json::parse(accounts_json));
    EXPECT_EQ(ok("check_cli")["version"], "qel 9.9.9");
    const std::size_t checks = version_runs();
    EXPECT_GE(checks, 1u);
    const auto list = ok("get_senders", first_senders_args);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["sender"], "Ann");
    // The answers came from the runs started with the program: no run of the page's own.
    EXPECT_THAT(runs(), ElementsAre(accounts_argv, senders_argv));
    EXPECT_EQ(version_runs(), checks);
    // Later calls, the same ones included, run as before.
    ok("get_accounts");
    ok("check_cli");
    ok("get_senders", first_senders_args);
    EXPECT_THAT(runs(), ElementsAre(accounts_argv, senders_argv, accounts_argv, senders_argv));
    EXPECT_GT(version_runs(), checks);
}

TEST_F(StartupRunsTest, TheAccountListRunsAloneAndAPageCallWaitsForIt) {
    test::TempDir dir;
    const auto gate = dir.path() / "accounts.go";
    qel.add(test::FakeRule{{"accounts"}, {test::FakeStep{1, accounts_json, 0, gate.string()}}});
    qel.add(answer({"--version"}, "qel 9.9.9\n"));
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
    EXPECT_THAT(runs(), ElementsAre(accounts_argv, senders_argv));
}

TEST_F(StartupRunsTest, OtherCallsRunOnTheirOwnAndLeaveTheStartedAnswer) {
    qel.add(answer({"accounts"}, accounts_json));
    qel.add(answer({"senders", "--sort=unread"}, senders_json));
    qel.add(answer({"senders"}, "[]"));
    context.startup = StartupRuns::start(context);
    wait_for_planned();
    const char* others[] = {
        R"({"folder":"INBOX","scan":250,"number":50,"sort":"recent","offline":true,"account":null})",
        R"({"folder":"INBOX","scan":250,"number":50,"sort":"unread","offline":true,"account":"work"})",
        R"({"folder":"Archive","scan":250,"number":50,"sort":"unread","offline":true,"account":null})",
        R"({"folder":"INBOX","scan":250,"number":50,"sort":"unread","offline":false,"account":null})",
    };
    for (const char* args : others) ok("get_senders", args);
    EXPECT_EQ(runs().size(), 2u + std::size(others));
    EXPECT_EQ(ok("get_senders", first_senders_args).size(), 1u);
    EXPECT_EQ(runs().size(), 2u + std::size(others));
}

TEST_F(StartupRunsTest, AnswersNotAskedForInTimeAreDropped) {
    qel.add(answer({"accounts"}, accounts_json));
    qel.add(answer({"senders"}, senders_json));
    context.startup = StartupRuns::start(context, std::chrono::milliseconds(0));
    wait_for_planned();
    ok("get_accounts");
    EXPECT_THAT(runs(), ElementsAre(accounts_argv, senders_argv, accounts_argv));
}

}  // namespace
}  // namespace nuvra::app
