#pragma once
// The one place that decides between the server store and the demo mailbox: the account named
// "demo" is the built-in sandbox, every other account is a server account with its cache.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/config.hpp"
#include "config/email_config.hpp"
#include "mail/store/mail_store.hpp"

namespace qel::store {

// Whether an account name selects the demo mailbox.
bool is_demo_account(std::string_view name);

// The account the demo mailbox runs as when the configuration has no entry for it.
config::EmailConfig builtin_demo_account();

// The configured account (`name`, else the default account); for the demo account without an
// entry, the built-in one. Otherwise the configuration's error.
Result<config::EmailConfig> resolve_account(const config::AppConfig& config, const std::optional<std::string>& name);

// The demo mailbox when `demo` is set, else the server store of `account`. Opening does no I/O.
std::unique_ptr<MailStore> open_store(bool demo, const config::EmailConfig& account);

}  // namespace qel::store
