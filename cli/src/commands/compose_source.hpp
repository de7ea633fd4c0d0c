#pragma once
// The message a reply or forward answers, read the way `read` reads it (the cached body, else
// the whole message over IMAP, which marks it read), or from the demo mailbox.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/email_config.hpp"
#include "mail/records.hpp"
#include "utils/result.hpp"

namespace qel::commands {

// The parsed source message; failures pass through explain_not_found with the context
// "Error reading email for {command_word}".
Result<mail::MessageDetail> fetch_source_email(uint32_t uid, const std::optional<std::string>& folder, bool demo,
                                               const config::EmailConfig& account, bool several_accounts,
                                               std::string_view command_word);

// The raw source message (forward --as-attachment); the error text unchanged.
Result<std::string> fetch_source_raw(uint32_t uid, const std::string& folder, bool demo,
                                     const config::EmailConfig& account);

}  // namespace qel::commands
