#pragma once
// `qel flag` and `qel delete`: look the message up on the server, show it and ask (unless
// --yes), then change its flags or delete it on the server and in the cache.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "config/email_config.hpp"

namespace qel::commands {

Status run_flag_command(uint32_t uid, const std::optional<std::string>& folder, bool read, bool unread, bool star,
                        bool unstar, bool yes, bool demo, const config::EmailConfig& config, bool several_accounts,
                        bool folder_absent);

Status run_delete_command(uint32_t uid, const std::optional<std::string>& folder, bool yes, bool demo,
                          const config::EmailConfig& config, bool several_accounts, bool folder_absent);

// The requested change of one flag: --read wins over --unread, --star over --unstar.
std::optional<bool> flag_request(bool set, bool clear);

// "marked as Read" / "marked as Unread", "starred" / "unstarred", joined by " and ".
std::string describe_flag_change(std::optional<bool> read, std::optional<bool> starred);

}  // namespace qel::commands
