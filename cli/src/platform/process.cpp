/*
 * Runs a child through base::run_captured and sorts its raw wait status into an exit code or a
 * signal, which describe_exit_status turns into text. A shell command line takes the same path, as
 * an argument of /bin/sh.
 */
#include "platform/process.hpp"

#include <string.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "base/spawn.hpp"

namespace qel::platform {

Result<ProcessOutput> run_process(const std::vector<std::string>& argv) {
    auto run = base::run_captured({argv, std::nullopt, base::ChildStream::null()});
    if (!run) return make_error(base::os_error_text(run.error()));
    ProcessOutput output;
    output.stdout_bytes = std::move(run->stdout_bytes);
    output.stderr_bytes = std::move(run->stderr_bytes);
    const int status = run->wait_status;
    // WEXITSTATUS and WTERMSIG have meaning only after their own test, so at most one of exit_code
    // and signal is set.
    if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
        output.core_dumped = WCOREDUMP(status);
    }
    return output;
}

Result<ProcessOutput> run_shell_command(const std::string& command_line) {
    return run_process({"/bin/sh", "-c", command_line});
}

std::string describe_exit_status(const ProcessOutput& output) {
    if (output.exit_code) return fmt::format("exit code: {}", *output.exit_code);
    if (output.signal) {
        // Null for a number without a known abbreviation; the text then gives the number alone.
        const char* abbrev = ::sigabbrev_np(*output.signal);
        std::string text = abbrev ? fmt::format("signal: {} (SIG{})", *output.signal, abbrev)
                                  : fmt::format("signal: {}", *output.signal);
        if (output.core_dumped) text += " (core dumped)";
        return text;
    }
    return "unknown status";
}

}  // namespace qel::platform
