#pragma once
// Runs a child process to completion and captures what it prints. The child's standard input
// is /dev/null; standard output and standard error are drained together, so a child that
// fills one pipe while we wait on the other cannot deadlock. No time limit.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace qel::platform {

struct ProcessOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::optional<int> exit_code;  // set when the child exited
    std::optional<int> signal;     // set when a signal ended the child
    bool core_dumped = false;

    bool succeeded() const { return exit_code && *exit_code == 0; }
};

// Runs the argument vector; the program is looked up in PATH when it has no '/'. The error
// text says why the child could not be started, e.g. "No such file or directory (os error 2)".
Result<ProcessOutput> run_process(const std::vector<std::string>& argv);

// Runs one command line through "/bin/sh -c". Only for commands the user configured to run.
Result<ProcessOutput> run_shell_command(const std::string& command_line);

// How the child ended: "exit code: 1", or "signal: 9 (SIGKILL)" (with " (core dumped)").
std::string describe_exit_status(const ProcessOutput& output);

}  // namespace qel::platform
