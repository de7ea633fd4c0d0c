#include "commands/terminal_text.hpp"

#include <cstdio>

#include "utils/terminal_safe.hpp"

namespace qel::commands {

std::string one_line_safe(std::string_view text) {
    std::string flat(text);
    for (char& c : flat) {
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return utils::sanitize_for_terminal(flat);
}

std::string multiline_safe(std::string_view text) {
    return utils::sanitize_for_terminal(text, utils::TerminalSafeOptions{true, true});
}

Status write_stdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return {};
}

}  // namespace qel::commands
