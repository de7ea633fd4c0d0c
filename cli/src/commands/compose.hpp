#pragma once
// Pieces of the compose core shared by send, reply and forward.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/send/send_message.hpp"

namespace qel::commands {

// "{username}" when it equals the account name, the name when the username is empty, else
// "{username} ({name})".
std::string sender_label(std::string_view username, std::string_view account_name);

using mail::send::recipient_summary;

// Appends `path` unless the same text is already in the list.
void add_attachment(std::vector<std::string>& list, const std::string& path);

// Whether standard input is a terminal (the compose questions are asked only then).
bool stdin_is_terminal();

// All of standard input as text, through the process-wide reader; trimmed at both ends.
Result<std::string> read_piped_text();

// Writes to standard output and flushes.
void print_out(std::string_view text);

// The subject with the prefix ("Re:", "Fwd:") unless it already starts with it (any case).
std::string prefix_subject(std::string_view subject, std::string_view prefix);

}  // namespace qel::commands
