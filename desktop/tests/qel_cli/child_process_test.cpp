// A child read line by line: standard error never stalls it, and dropping it before it was
// waited for ends and reaps it. While the program closes no run of qel starts.
#include "qel_cli/child_process.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>

#include "base/spawn.hpp"
#include "qel_cli/running_children.hpp"
#include "test_support.hpp"

namespace nuvra::qel_cli {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<StreamingChild> start_shell(const std::string& script) {
    auto child = StreamingChild::start(ChildCommand{"/bin/sh", {"-c", script}, std::nullopt});
    if (!child) ADD_FAILURE() << child.error();
    return child ? std::move(child).value() : nullptr;
}

TEST(StreamingChild, MuchOnStandardErrorBeforeTheFirstLineDoesNotStallIt) {
    // Far more than a pipe holds: the child blocks until it is read.
    auto child = start_shell("head -c 300000 /dev/zero | tr '\\0' e >&2; echo line; echo tail >&2");
    ASSERT_TRUE(child);
    const auto line = child->read_line();
    EXPECT_EQ(line.status, StreamingChild::LineStatus::Line);
    EXPECT_EQ(line.text, "line");
    EXPECT_EQ(child->read_line().status, StreamingChild::LineStatus::End);
    const auto code = child->wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(child->collect_stderr(), std::string(300000, 'e') + "tail\n");
    EXPECT_EQ(child->collect_stderr(), "");
}

TEST(StreamingChild, DroppedWhileRunningIsEndedAndReaped) {
    auto child = start_shell("echo $$; exec sleep 60");
    ASSERT_TRUE(child);
    const auto line = child->read_line();
    ASSERT_EQ(line.status, StreamingChild::LineStatus::Line);
    const pid_t pid = std::stoi(line.text);
    const auto started = std::chrono::steady_clock::now();
    child.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, stop_grace);  // SIGTERM was enough
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(RunningChildren, WhileClosingNothingStartsAndAChildAddedIsKilled) {
    test::TempDir dir;
    const auto marker = dir.path() / "ran";
    {
        const auto closing = running_children().close(0ms);
        EXPECT_TRUE(closing.all_ended());
        auto run = run_captured(ChildCommand{"/bin/sh", {"-c", "touch '" + marker.string() + "'"}, std::nullopt});
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error(), "Nuvra is closing");
        EXPECT_FALSE(StreamingChild::start(ChildCommand{"/bin/true", {}, std::nullopt}));
        EXPECT_FALSE(std::filesystem::exists(marker));

        // One started in the moment the closing began is killed as it is registered.
        auto pid = qel::base::spawn({{"sleep", "60"}});
        ASSERT_TRUE(pid);
        auto registration = running_children().add(*pid);
        auto status = qel::base::wait_for_exit(*pid);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }
    // Once the closing is over, runs start again.
    auto run = run_captured(ChildCommand{"/bin/sh", {"-c", "touch '" + marker.string() + "'"}, std::nullopt});
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace nuvra::qel_cli
