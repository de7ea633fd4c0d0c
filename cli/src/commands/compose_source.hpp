#pragma once
// The message a reply or forward answers, read the way `read` reads it: the cached body when
// there is one, else the whole message over IMAP (BODY[], which marks it read on the server),
// stored in the cache; the cached row is marked read either way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/email_config.hpp"
#include "mail/records.hpp"
#include "utils/result.hpp"

namespace qel::commands {

// The raw message bytes (the cached body first), or an error text.
Result<std::string> fetch_source_raw(const config::EmailConfig& account, const std::string& folder, uint32_t uid);

// The parsed source message; failures pass through explain_not_found with the context
// "Error reading email for {command_word}".
Result<mail::MessageDetail> fetch_source_email(uint32_t uid, const std::optional<std::string>& folder, bool demo,
                                               const config::EmailConfig& account, bool several_accounts,
                                               std::string_view command_word);

// The demo mailbox's message and raw text; kept in one place so the demo mailbox can take them over.
Result<mail::MessageDetail> demo_source_email(const std::string& folder, uint32_t uid);
Result<std::string> demo_source_raw(const std::string& folder, uint32_t uid);

}  // namespace qel::commands
