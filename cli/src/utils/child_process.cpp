/*
 * Cuts a command setting into words at Unicode white space, and lets a scope object ignore SIGINT
 * and SIGQUIT until its end, when the actions saved at its start are put back.
 */
#include "utils/child_process.hpp"

#include <signal.h>

#include "utils/text.hpp"
#include "utils/terminal.hpp"  // next_code_point

namespace qel::utils {

std::vector<std::string> split_command_words(std::string_view setting) {
    std::vector<std::string> words;
    std::string current;
    size_t pos = 0;
    while (pos < setting.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(setting, pos);
        if (is_white_space(cp)) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has no specified value, so it is emptied before the next word.
            // Runs of white space add no empty words.
            current.clear();
        } else {
            current.append(setting.substr(start, pos - start));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

IgnoreInterruptsScope::IgnoreInterruptsScope() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &saved_int_);
    ::sigaction(SIGQUIT, &ignore, &saved_quit_);
}

IgnoreInterruptsScope::~IgnoreInterruptsScope() {
    ::sigaction(SIGINT, &saved_int_, nullptr);
    ::sigaction(SIGQUIT, &saved_quit_, nullptr);
}

}  // namespace qel::utils
