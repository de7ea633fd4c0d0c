/*
 * Runs child programs through run_cli and checks the captured bytes, the error text of a failed
 * run, the events sent to the app handle and the log line. Most tests start the fake qel; two
 * start a shell or a path that does not exist. The command text shown in events and logs is passed
 * separately from the arguments, so the two are checked apart. Later tests cover standard input,
 * large output, a failing window and runs that overlap.
 */
#include "qel_cli/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qel_cli/running_children.hpp"
#include "test_support.hpp"

namespace nuvra::qel_cli {
namespace {

using test::answer;
using test::FakeQel;
using test::LogCapture;
using test::RecordingApp;
using ::testing::HasSubstr;

class RunCli : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the log capture is in place
    // before the fake qel exists and outlives it.
    LogCapture logs;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    FakeQel qel;
};

TEST_F(RunCli, SuccessReturnsBothStreamsAndReportsStartAndDone) {
    // The byte FF is never valid in UTF-8, so this shows that standard output comes back byte for
    // byte. Text on standard error does not turn a run with exit status 0 into a failure.
    qel.add(answer({"list"}, "out\xFF", 0, "a warning"));
    auto out = run_cli(app, ChildCommand{qel.path(), {"list", "Sent Items"}, std::nullopt}, "qel list \"Sent Items\"",
                       CallType::Search);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_bytes, "out\xFF");
    EXPECT_EQ(out->stderr_bytes, "a warning");

    const auto calls = qel.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"list", "Sent Items"}));
    EXPECT_EQ(calls[0].stdin_text, "");  // standard input is empty

    const auto events = app->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "qel-telemetry");
    // Comparing dumps of ordered JSON also fixes the order of the keys. The timestamp is copied
    // from the event itself because it varies from run to run.
    EXPECT_EQ(events[0].payload.dump(), nlohmann::ordered_json::parse(
        R"({"command":"qel list \"Sent Items\"","duration_ms":0,"success":true,)"
        "\"timestamp\":" + events[0].payload["timestamp"].dump() + R"(,"stage":"start","call_type":"SEARCH"})").dump());
    EXPECT_EQ(events[1].payload["stage"], "done");
    EXPECT_EQ(events[1].payload["success"], true);
    const std::string ts = events[1].payload["timestamp"];
    // The expected shape is YYYY-MM-DD HH:MM:SS, 19 characters, with separators at indexes 4, 10
    // and 13.
    ASSERT_EQ(ts.size(), 19u);
    EXPECT_EQ(ts[4], '-');
    EXPECT_EQ(ts[10], ' ');
    EXPECT_EQ(ts[13], ':');

    const auto lines = logs.log().lines();
    // A run logs once, at its end, when the duration is known; the start shows only as an event.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Info);
    EXPECT_EQ(lines[0].target, "qel");
    EXPECT_EQ(lines[0].module, "app_lib::qel_cli::process");
    EXPECT_THAT(lines[0].message, ::testing::MatchesRegex("qel list \"Sent Items\" \\([0-9]+ms\\) \\[SEARCH\\]"));
}

TEST_F(RunCli, NonZeroExitGivesTrimmedStandardErrorWithoutTheCommandLine) {
    // Outer white space is trimmed and the inner line break kept. The invalid byte FE becomes the
    // replacement character, EF BF BD in UTF-8, so the error is valid text, unlike the raw bytes
    // of a successful run.
    qel.add(answer({"a"}, "", 3, "\n  line one\nline \xFE two \n\n"));
    // With nothing on either stream, the exit status is all the error can name.
    qel.add(answer({"b"}, "", 3));
    auto a = run_cli(app, ChildCommand{qel.path(), {"a"}, std::nullopt}, "qel a", CallType::Sync);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "line one\nline \xEF\xBF\xBD two");
    auto b = run_cli(nullptr, ChildCommand{qel.path(), {"b"}, std::nullopt}, "qel b", CallType::Account);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "qel exited with status 3");

    const auto events = app->events();  // only the run with an application handle reports
    ASSERT_EQ(events.size(), 2u);
    // The start event carries success true even for a run that later fails, so a listener has to
    // look at the stage before it trusts that field.
    EXPECT_EQ(events[0].payload["success"], true);
    EXPECT_EQ(events[1].payload["stage"], "failed");
    EXPECT_EQ(events[1].payload["success"], false);
    // The last line belongs to the run without an app handle: logging does not depend on having
    // one.
    EXPECT_TRUE(logs.log().lines().back().message.starts_with("FAILED: qel b ("));
    EXPECT_EQ(logs.log().lines().back().level, LogLevel::Warn);
}

// With --json qel writes a failure of its start (an account no longer configured) as an object on
// standard output and nothing on standard error: its words are the error, not a bare exit status.
TEST_F(RunCli, AStartFailureWrittenAsJsonGivesItsWords) {
    qel.add(answer({"c"}, R"({"error":"Error selecting account: Account 'bob' (in the flag) is not found in config.toml","status":"error","kind":"account_not_configured"})"
                          "\n", 1));
    // Output that parses but has no "error" text is not used as the message, so the plain exit
    // status comes back.
    qel.add(answer({"d"}, R"({"status":"ok"})", 1));
    auto c = run_cli(nullptr, ChildCommand{qel.path(), {"c"}, std::nullopt}, "qel c", CallType::Sync);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "Error selecting account: Account 'bob' (in the flag) is not found in config.toml");
    auto d = run_cli(nullptr, ChildCommand{qel.path(), {"d"}, std::nullopt}, "qel d", CallType::Sync);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "qel exited with status 1");
}

// A run that the program's closing ends (a sync, say) did not fail: the log says it was stopped.
TEST_F(RunCli, ARunEndedByTheProgramClosingIsLoggedAsStoppedNotFailed) {
    test::TempDir dir;
    const auto started = dir.path() / "started";
    // The runner thread writes this and the test reads it only after join, so no lock is needed.
    Result<CapturedOutput> run = make_error("not run");
    std::thread runner([&] {
        // The file appears once the shell is running, which tells the test when it may close. The
        // exec puts sleep in the shell's own process, so ending that process leaves no sleeping
        // child behind.
        run = run_cli(app, ChildCommand{"/bin/sh", {"-c", "touch '" + started.string() + "'; exec sleep 60"}, std::nullopt},
                      "qel sync --json", CallType::Async);
    });
    while (!std::filesystem::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        // The runner is joined while closing is still in scope, so run_cli finishes and logs while
        // the program counts as closing.
        const auto closing = running_children().close(stop_grace);
        runner.join();
        EXPECT_TRUE(closing.all_ended());
    }
    ASSERT_FALSE(run);
    const auto line = logs.log().lines().back();
    EXPECT_THAT(line.message, ::testing::MatchesRegex("STOPPED: qel sync --json \\([0-9]+ms\\) \\[ASYNC\\]: Nuvra was closing"));
    EXPECT_EQ(line.level, LogLevel::Info);
}

TEST_F(RunCli, ProgramThatCannotStart) {
    // Nothing runs, yet the start event has already gone out, so a failed event must follow to
    // complete the pair.
    auto r = run_cli(app, ChildCommand{"/nonexistent/qel", {"--version"}, std::nullopt}, "qel --version", CallType::Sync);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("Failed to run qel: No such file or directory"));
    const auto events = app->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload["stage"], "failed");
}

TEST_F(RunCli, HandsDataToStandardInputWhenAsked) {
    qel.add(answer({}, "ok"));
    // A string is handed to the child unchanged, line break included; nullopt gives it empty
    // input.
    auto r = run_cli(nullptr, ChildCommand{qel.path(), {"x"}, std::string("secret\n")}, "qel x", CallType::Account);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(qel.calls()[0].stdin_text, "secret\n");
}

TEST_F(RunCli, LargeOutputOnBothStreamsDoesNotStall) {
    // Both sizes exceed the usual 64 KiB pipe buffer of Linux. If one stream were read to its end
    // before the other, the child would block on the full pipe and neither side could go on.
    const std::string big(300000, 'o');
    qel.add(answer({}, big, 0, std::string(200000, 'e')));
    auto r = run_cli(nullptr, ChildCommand{qel.path(), {}, std::nullopt}, "qel", CallType::Sync);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes.size(), big.size());
    EXPECT_EQ(r->stderr_bytes.size(), 200000u);
}

TEST_F(RunCli, FailingWindowDoesNotChangeTheRun) {
    struct Refusing : AppHandle {
        // An exception thrown by emit must not leave run_cli, since the child's result does not
        // depend on whether a window hears about it.
        bool emit(std::string_view, const std::string&) override { throw std::runtime_error("window gone"); }
    };
    qel.add(answer({}, "fine"));
    auto r = run_cli(std::make_shared<Refusing>(), ChildCommand{qel.path(), {}, std::nullopt}, "qel", CallType::Sync);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_bytes, "fine");
}

TEST_F(RunCli, ConcurrentRunsEachEndOnTheirOwn) {
    // A pipe end leaking into a sibling child would keep a run waiting for that sibling. The slow
    // children wait until the test releases them, so every fast run must end while they are all
    // still running; no clock is involved.
    test::TempDir gate;
    const auto release = gate.path() / "release";
    test::FakeRule slow;
    slow.when = {"slow"};
    slow.steps = {{1, "slow done", 0, release.string()}};
    qel.add(slow);
    qel.add(answer({"fast"}, "fast done"));
    // Six threads raise this count, each after its own run_cli has returned, so zero means that no
    // slow run has ended yet.
    std::atomic<int> slow_finished{0};
    std::vector<std::thread> slow_threads;
    std::vector<std::thread> fast_threads;
    for (int i = 0; i < 6; ++i) {
        slow_threads.emplace_back([&] {
            auto r = run_cli(nullptr, ChildCommand{qel.path(), {"slow"}, std::string("data")}, "qel slow", CallType::Sync);
            EXPECT_TRUE(r);
            ++slow_finished;
        });
        // Both kinds of run pass input text, so standard input pipes are open in several runs at
        // once, as well as the output ones.
        fast_threads.emplace_back([&] {
            auto r = run_cli(nullptr, ChildCommand{qel.path(), {"fast"}, std::string("in")}, "qel fast", CallType::Sync);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->stdout_bytes, "fast done");
        });
    }
    for (auto& t : fast_threads) t.join();
    // This has to be EXPECT and not ASSERT: returning here would skip the release file and destroy
    // threads that are not joined, which ends the whole test program.
    EXPECT_EQ(slow_finished.load(), 0) << "a fast run waited for a slow child";
    std::ofstream(release) << "go";
    for (auto& t : slow_threads) t.join();
    EXPECT_EQ(slow_finished.load(), 6);
}

TEST(Telemetry, DurationIsTruncatedMilliseconds) {
    using namespace std::chrono;
    // 1,999,600,000 ns is 1999.6 ms; rounding would give 2000, truncation gives 1999.
    EXPECT_EQ(whole_milliseconds(duration_cast<steady_clock::duration>(nanoseconds(1'999'600'000))), 1999u);
}

}  // namespace
}  // namespace nuvra::qel_cli
