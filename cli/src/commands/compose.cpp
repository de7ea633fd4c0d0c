#include "commands/compose.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "platform/terminal.hpp"
#include "terminal/stdin_reader.hpp"
#include "utils/text.hpp"

namespace qel::commands {

std::string sender_label(std::string_view username, std::string_view account_name) {
    if (username == account_name) return std::string(username);
    if (username.empty()) return std::string(account_name);
    return fmt::format("{} ({})", username, account_name);
}

void add_attachment(std::vector<std::string>& list, const std::string& path) {
    for (const std::string& existing : list) {
        if (existing == path) return;
    }
    list.push_back(path);
}

bool stdin_is_terminal() { return platform::is_terminal(0); }

Result<std::string> read_piped_text() {
    std::string text;
    Status read = terminal::stdin_reader().read_to_end(text);
    if (!read) return make_error(read.error());
    return utils::trim(text);
}

void print_out(std::string_view text) {
    terminal::write_text(stdout, text);
    std::fflush(stdout);
}

std::string prefix_subject(std::string_view subject, std::string_view prefix) {
    std::string trimmed_subject = utils::trim(subject);
    std::string trimmed_prefix = utils::trim(prefix);
    std::string lower_subject = utils::to_lower(trimmed_subject);
    std::string lower_prefix = utils::to_lower(trimmed_prefix);
    if (lower_subject.compare(0, lower_prefix.size(), lower_prefix) == 0) return trimmed_subject;
    return fmt::format("{} {}", trimmed_prefix, trimmed_subject);
}

}  // namespace qel::commands
