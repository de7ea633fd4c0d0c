/*
 * Runs real child processes through run_shell_command and run_process and checks the captured
 * output, the exit code or signal, and the text describe_exit_status makes of them. A child that
 * starts and then fails still gives an ok result; an error is for a program that could not be
 * started.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

namespace qel::platform {
namespace {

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
    // Each line is 40 characters and a newline, so each stream carries 82000 bytes. Reading one
    // pipe to its end before the other would leave the child blocked on the full one.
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
    // $$ is the shell's own PID, so the shell itself dies and leaves no exit code.
    auto run = run_shell_command("kill -9 $$");
    ASSERT_TRUE(run.ok());
    EXPECT_FALSE(run->exit_code.has_value());
    EXPECT_EQ(run->signal, 9);
    EXPECT_EQ(describe_exit_status(*run), "signal: 9 (SIGKILL)");
}

TEST(Process, ArgumentVectorIsNotInterpretedByAShell) {
    // printf reuses its format for each further argument, so every "|" marks the end of one
    // argument as received.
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
}  // namespace qel::platform
