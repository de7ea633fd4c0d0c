#pragma once
// The one way both programs start another program: an argument vector (never a shell unless the
// caller runs /bin/sh on purpose), chosen standard streams, and a clean signal state.
//
// Both programs ignore SIGPIPE (they handle EPIPE instead) and may block or ignore other signals
// while a child runs. A child inherits ignored dispositions and the signal mask across exec, so
// an editor, a pager, an installer or xdg-open would not die on a closed pipe, or ignore Ctrl-C.
// Every child therefore starts with the default disposition of every signal and an empty mask.

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::base {

// Where one of a child's standard streams goes.
struct ChildStream {
    enum class Kind { Inherit, Null, Fd };
    Kind kind = Kind::Inherit;
    int fd = -1;

    static ChildStream inherit() { return {}; }
    static ChildStream null() { return {Kind::Null, -1}; }
    static ChildStream from(int fd) { return {Kind::Fd, fd}; }
};

struct SpawnRequest {
    // argv[0] is the program: a path, or a bare name looked up on PATH.
    std::vector<std::string> argv;
    // The child's environment ("NAME=value" entries); none: this process's.
    std::optional<std::vector<std::string>> environment = std::nullopt;
    ChildStream in = ChildStream::inherit();
    ChildStream out = ChildStream::inherit();
    ChildStream err = ChildStream::inherit();
};

// This process's environment ("NAME=value" entries) without the variables `names` names (whole
// names), for a child that gets the rest of it.
std::vector<std::string> environment_without(const std::vector<std::string>& names);

// Starts the child. Its process id, or the errno of the failed start (ENOENT for a missing
// program, EINVAL for an empty argument vector).
Result<pid_t, int> spawn(const SpawnRequest& request);

// Waits for the child to end (interrupted waits are retried): its wait status, or the errno when
// waiting failed.
Result<int, int> wait_for_exit(pid_t pid);

struct CapturedRun {
    std::string stdout_bytes;
    std::string stderr_bytes;
    int wait_status = 0;
};

// Runs the child to its end with standard output and standard error captured, both drained
// together so that a child filling one while we read the other never stalls. With `input`, the
// bytes are written to the child's standard input, which is then closed (a child that quits
// before reading them all is not an error); without it the child reads from `request.in`.
// `started`, when set, gets the child's process id as soon as it runs (before it is reaped), for
// a caller that may have to stop it from another thread.
Result<CapturedRun, int> run_captured(SpawnRequest request, std::optional<std::string_view> input = std::nullopt,
                                      const std::function<void(pid_t)>& started = {});

// A finished child as the callers that only report on it see it.
struct ProcessOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::optional<int> exit_code;  // set when the child exited
    std::optional<int> signal;     // set when a signal ended the child
    bool core_dumped = false;

    bool succeeded() const { return exit_code && *exit_code == 0; }
};

// Runs the argument vector to completion with standard input on /dev/null and both output
// streams captured (as run_captured); no time limit. The program is looked up in PATH when it
// has no '/'. The error text says why the child could not be started, e.g. "No such file or
// directory (os error 2)".
Result<ProcessOutput> run_process(const std::vector<std::string>& argv);

// Runs one command line through "/bin/sh -c". Only for commands the user configured to run.
Result<ProcessOutput> run_shell_command(const std::string& command_line);

// How the child ended: "exit code: 1", or "signal: 9 (SIGKILL)" (with " (core dumped)").
std::string describe_exit_status(const ProcessOutput& output);

// While alive, Ctrl-C and Ctrl-\ at the terminal reach only the child that owns it (an editor
// handles them itself); this process keeps waiting, as system(3) does.
class IgnoreInterruptsScope {
public:
    IgnoreInterruptsScope();
    ~IgnoreInterruptsScope();
    IgnoreInterruptsScope(const IgnoreInterruptsScope&) = delete;
    IgnoreInterruptsScope& operator=(const IgnoreInterruptsScope&) = delete;

private:
    struct sigaction saved_int_ {};
    struct sigaction saved_quit_ {};
};

}  // namespace qel::base
