#pragma once
// Starting the programs a person chose (editor, pager) with an argument vector: never through a
// shell, so nothing in their settings or file names is read as shell syntax.

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace qel::utils {

// Splits a setting such as "code --wait" into words at Unicode white space. Quotes and
// backslashes have no meaning.
std::vector<std::string> split_command_words(std::string_view setting);

// Starts argv[0] (looked up in PATH when it has no "/") with the arguments. `stdin_fd` >= 0
// becomes the child's standard input; the other streams are shared. The child starts with the
// default handling of SIGPIPE, SIGINT and SIGQUIT whatever this process ignores.
// Returns the process id, or the errno of the failed start.
struct SpawnOutcome {
    pid_t pid = -1;
    int error = 0;
};
SpawnOutcome spawn_program(const std::vector<std::string>& argv, int stdin_fd = -1);

// Waits for the child; returns its wait status, or none when waiting failed.
std::optional<int> wait_for_child(pid_t pid);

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

}  // namespace qel::utils
