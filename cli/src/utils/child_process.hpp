#pragma once
// Around the programs a person chose (editor, pager): their command words, and the terminal's
// interrupt keys while they run. They are started with base/spawn.hpp, by argument vector, never
// through a shell, so nothing in their settings or file names is read as shell syntax.

#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

namespace qel::utils {

// Splits a setting such as "code --wait" into words at Unicode white space. Quotes and
// backslashes have no meaning.
std::vector<std::string> split_command_words(std::string_view setting);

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
