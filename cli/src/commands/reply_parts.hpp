#pragma once
// The computed parts of a reply, exposed for tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message_records.hpp"

namespace qel::commands {

struct ReplyRecipients {
    std::vector<std::string> to;
    std::vector<std::string> cc;
};

// To and Cc of a reply (to all with `all`), without the own address `username`.
ReplyRecipients reply_recipients(const mail::MessageDetail& source, std::string_view username, bool all);

// The source's References (trimmed) followed by its Message-ID; none when both are missing.
std::optional<std::string> reply_references(const mail::MessageDetail& source);

// "On {date}, {sender} wrote:\n" and every body line as "> line\n".
std::string reply_quote(const mail::MessageDetail& source);

}  // namespace qel::commands
