/*
 * Runs real child programs and checks what they saw and what came back. The Spawn tests work on
 * spawn and run_captured: signal state, environment, input, raw wait status and errno values. The
 * Process tests work on run_shell_command and run_process, whose results carry a decoded exit code
 * or signal and whose errors are text.
 */
#include "base/spawn.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace qel::base {
namespace {

// The signal state a child starts with, from its own /proc entry: "SigBlk" and "SigIgn" masks.
// Signals 32 and 33 are glibc's own (thread cancellation, set*id); its posix_spawn keeps them
// ignored in every child, and no program may use them, so they are left out.
std::string signal_lines(const std::string& status) {
    std::string out;
    size_t pos = 0;
    while (pos < status.size()) {
        size_t end = status.find('\n', pos);
        std::string line = status.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) {
            // Signal n is bit n-1 of the mask, so signals 32 and 33 are bits 31 and 32, which 3ULL
            // << 31 covers. The tab after the colon is skipped by stoull as leading white space.
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16) & ~(3ULL << 31);
            // A mask that is not empty is printed in decimal: SIGPIPE (13) alone is bit 12 and
            // gives "SigIgn: 4096".
            out += line.substr(0, 7) + (mask == 0 ? " none" : " " + std::to_string(mask)) + "\n";
        }
        // A last line without a newline has been handled by now; going on would compute npos + 1,
        // which is 0, and start over.
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

// Ignores SIGPIPE and SIGINT and blocks SIGUSR1 and SIGTERM for the scope, as a program busy
// with a child may.
class NoisySignalState {
public:
    // The old state is saved while the new one is set. Dispositions belong to the whole process
    // but the mask to the calling thread, so the object must be destroyed on the thread that made
    // it.
    NoisySignalState() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &saved_pipe_);
        ::sigaction(SIGINT, &ignore, &saved_int_);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &block, &saved_mask_);
    }
    ~NoisySignalState() {
        ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
        ::sigaction(SIGPIPE, &saved_pipe_, nullptr);
        ::sigaction(SIGINT, &saved_int_, nullptr);
    }

private:
    struct sigaction saved_pipe_ {};
    struct sigaction saved_int_ {};
    sigset_t saved_mask_{};
};

TEST(Spawn, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
    // Must outlive the run below: ignored signals and the blocked mask both pass through exec, so
    // the child would show them unless the spawn resets them.
    NoisySignalState noisy;
    auto run = run_captured({{"cat", "/proc/self/status"}, std::nullopt, ChildStream::null()});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(signal_lines(run->stdout_bytes), "SigBlk: none\nSigIgn: none\n");
}

TEST(Spawn, CapturesBothStreamsFeedsInputAndReportsTheExit) {
    // Input and stderr are both larger than a default 64 KiB Linux pipe, so the parent has to feed
    // one and drain the other for the child to reach its exit.
    const std::string input(300000, 'i');
    auto run = run_captured({{"/bin/sh", "-c", "wc -c; head -c 200000 /dev/zero >&2; exit 3"}}, input);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->stdout_bytes, "300000\n");
    EXPECT_EQ(run->stderr_bytes.size(), 200000u);
    // WEXITSTATUS means something only for a child that exited, so this is checked first.
    ASSERT_TRUE(WIFEXITED(run->wait_status));
    EXPECT_EQ(WEXITSTATUS(run->wait_status), 3);

    // A child that never reads its input is not an error of the run.
    auto deaf = run_captured({{"/bin/sh", "-c", "exec 0<&-; echo done"}}, std::string(1 << 20, 'x'));
    ASSERT_TRUE(deaf.ok()) << deaf.error();
    EXPECT_EQ(deaf->stdout_bytes, "done\n");

    // Without input the request's stream is used.
    auto empty = run_captured({{"cat"}, std::nullopt, ChildStream::null()});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->stdout_bytes, "");
}

TEST(Spawn, StartFailuresAreTheirErrno) {
    const struct {
        std::vector<std::string> argv;
        int error;
    } cases[] = {
        {{}, EINVAL},
        {{""}, ENOENT},
        {{"/nonexistent/program"}, ENOENT},
        {{"qel-no-such-program-on-path"}, ENOENT},
        {{"/etc/passwd"}, EACCES},
    };
    // The failure to execute comes back from spawn itself as an errno value, not as a child that
    // exits with an error. /etc/passwd exists but has no execute permission, hence EACCES.
    for (const auto& c : cases) {
        auto pid = spawn({c.argv});
        ASSERT_FALSE(pid.ok()) << (c.argv.empty() ? "" : c.argv[0]);
        EXPECT_EQ(pid.error(), c.error) << (c.argv.empty() ? "" : c.argv[0]);
    }
}

TEST(Spawn, EnvironmentIsReplacedWhenGiven) {
    // The exact match shows that no inherited variable is left beside the given one.
    auto run = run_captured({{"/usr/bin/env"}, std::vector<std::string>{"ONLY=this"}, ChildStream::null()});
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->stdout_bytes, "ONLY=this\n");
}

TEST(Process, CapturesBothStreamsAndExitCode) {
    auto run = run_shell_command("printf 'out\\n'; printf 'err' >&2; exit 3");
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->stdout_bytes, "out\n");
    EXPECT_EQ(run->stderr_bytes, "err");
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_FALSE(run->succeeded());
    EXPECT_EQ(describe_exit_status(*run), "exit code: 3");
}

TEST(Process, DrainsLargeOutputOnBothPipesWithoutDeadlock) {
    // Far more than a pipe buffer on each stream, written interleaved.
    auto run = run_shell_command("i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
                                 "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done");
    ASSERT_TRUE(run.ok());
    // Each line is 40 characters and a newline, so each stream carries 2000 * 41 = 82000 bytes.
    EXPECT_EQ(run->stdout_bytes.size(), 2000u * 41);
    EXPECT_EQ(run->stderr_bytes.size(), 2000u * 41);
    EXPECT_TRUE(run->succeeded());
}

TEST(Process, StandardInputIsEmpty) {
    auto run = run_shell_command("cat; echo end");
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->stdout_bytes, "end\n");
}

TEST(Process, ReportsTheSignalThatEndedTheChild) {
    // $$ is the shell's own process id, so the shell itself dies by the signal and there is no
    // exit code to report.
    auto run = run_shell_command("kill -9 $$");
    ASSERT_TRUE(run.ok());
    EXPECT_FALSE(run->exit_code.has_value());
    EXPECT_EQ(run->signal, 9);
    EXPECT_EQ(describe_exit_status(*run), "signal: 9 (SIGKILL)");
}

TEST(Process, ArgumentVectorIsNotInterpretedByAShell) {
    // printf repeats its format for each argument left, so every argument shows up with a bar
    // after it; a shell would have expanded $HOME and split at the semicolon.
    auto run = run_process({"printf", "%s|", "a b", "$HOME", ";echo x"});
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->stdout_bytes, "a b|$HOME|;echo x|");
}

TEST(Process, MissingProgramIsAnErrorText) {
    auto run = run_process({"/nonexistent/qel-no-such-program"});
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qel::base
