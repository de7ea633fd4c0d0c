// Closing the program while qel runs are still going: each run is ended (SIGTERM, then SIGKILL
// after the grace) and reaped, the call waiting for it is answered, and the closing returns
// within a bound, also when the run belongs to a background task.
#include "app/shutdown.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <future>

#include <gmock/gmock.h>

#include "ipc_fixture.hpp"
#include "qel_cli/account.hpp"

namespace nuvra::app {
namespace {

using namespace std::chrono_literals;

constexpr auto grace = 300ms;
// The grace twice over (SIGTERM, SIGKILL) and a generous margin for a loaded machine.
constexpr auto closes_within = 10s;

// True when `pid`, a child of this process, has been reaped (a zombie or a running child is
// still there for waitpid).
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// A rule whose run never answers: it waits for a file nobody makes.
test::FakeRule hanging(std::vector<std::string> when, const test::TempDir& dir, bool ignore_sigterm) {
    test::FakeRule rule;
    rule.when = std::move(when);
    rule.steps = {{1, "never shown", 0, (dir.path() / "never").string()}};
    rule.read_stdin = false;
    rule.ignore_sigterm = ignore_sigterm;
    return rule;
}

class Shutdown : public test::IpcTest {
protected:
    // Ends the work and returns how long that took.
    std::chrono::steady_clock::duration close_program() {
        const auto started = std::chrono::steady_clock::now();
        end_running_work(context, grace);
        return std::chrono::steady_clock::now() - started;
    }
    test::TempDir gates;
};

TEST_F(Shutdown, ARunningCallIsEndedReapedAndAnswered) {
    for (const bool ignores_sigterm : {false, true}) {
        SCOPED_TRACE(ignores_sigterm ? "qel ignores SIGTERM" : "qel ends on SIGTERM");
        test::FakeQel fake;
        fake.add(hanging({"read", "--raw"}, gates, ignores_sigterm));
        fake.use();
        context.pool = std::make_shared<BlockingPool>();
        std::promise<IpcReply> answered;
        ASSERT_TRUE(dispatch_ipc_command(
            context, {"get_email_raw", R"({"uid":1})", [&](IpcReply r) { answered.set_value(std::move(r)); }}));
        const auto calls = fake.wait_for_calls(1);
        ASSERT_EQ(calls.size(), 1u);

        EXPECT_LT(close_program(), closes_within);
        EXPECT_TRUE(reaped(calls[0].pid));
        auto reply = answered.get_future();
        ASSERT_EQ(reply.wait_for(0s), std::future_status::ready);  // answered before the pool was joined
        EXPECT_EQ(reply.get().json, R"("qel was stopped by a signal")");
        // A call after the close is cancelled, never run.
        EXPECT_THAT(err("get_email_raw", R"({"uid":2})"), ::testing::MatchesRegex("task [0-9]+ was cancelled"));
        EXPECT_EQ(fake.calls().size(), 1u);
    }
}

TEST_F(Shutdown, AnOAuth2SignInWaitingInTheBackgroundIsEndedAndReported) {
    test::FakeRule flow = hanging({"add"}, gates, false);
    flow.steps.insert(flow.steps.begin(),
                      {1, R"({"status":"pending_authorization","verification_uri":"https://x","user_code":"C"})" "\n"});
    qel.add(flow);
    qel_cli::AddAccountInput input;
    input.name = "work";
    input.email = "me@outlook.com";
    input.oauth2 = true;
    auto pending = qel_cli::run_add_account(app, input);
    ASSERT_TRUE(pending) << pending.error();
    ASSERT_EQ(pending->status, std::string("pending_authorization"));
    const auto calls = qel.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);

    EXPECT_LT(close_program(), closes_within);
    EXPECT_TRUE(reaped(calls[0].pid));
    // The watcher saw the end of the run and said so before the closing returned.
    const auto events = app->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].payload["stage"], "failed");
    EXPECT_EQ(events[2].name, "oauth2-account-result");
    EXPECT_EQ(events[2].payload["message"], "OAuth2 authorization ended without result (exit -1)");
}

}  // namespace
}  // namespace nuvra::app
