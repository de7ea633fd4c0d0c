#pragma once
// The message a reply or forward answers, read from the account's store the way `read` reads it,
// but leaving it unread: it is marked read once the reply or forward was sent, so that a command
// that sent nothing (no terminal to ask on, a "n") changed nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/store/mail_store.hpp"
#include "mail/message_records.hpp"

namespace qel::commands {

// The parsed source message; failures pass through explain_not_found with the context
// "Error reading email for {command_word}".
// Marks the answered message read, once what answers it was sent. Never fails: the message went.
void mark_source_read(store::MailStore& mailbox, uint32_t uid, const std::optional<std::string>& folder);

Result<mail::MessageDetail> fetch_source_email(store::MailStore& mailbox, uint32_t uid,
                                               const std::optional<std::string>& folder,
                                               const config::EmailConfig& account, bool several_accounts,
                                               std::string_view command_word);

// The raw source message (forward --as-attachment); the error text unchanged.
Result<std::string> fetch_source_raw(store::MailStore& mailbox, uint32_t uid, const std::string& folder);

}  // namespace qel::commands
