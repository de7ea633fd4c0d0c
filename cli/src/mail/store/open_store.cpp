/*
 * Turns an account name into an account record, and a record into a MailStore. Which store opens
 * depends only on the `demo` flag the caller passes: open_store does not look at the account's
 * name.
 */
#include "mail/store/open_store.hpp"

#include "constants.hpp"
#include "mail/store/demo_store.hpp"
#include "mail/store/server_store.hpp"

namespace qel::store {

namespace {

constexpr std::string_view kDemoAccountName = "demo";

}  // namespace

// The match is exact, so "Demo" is not the demo account.
bool is_demo_account(std::string_view name) { return name == kDemoAccountName; }

config::EmailConfig builtin_demo_account() {
    config::EmailConfig account;
    account.name = std::string(kDemoAccountName);
    account.imap_host = std::string(kDemoAccountName);
    account.smtp_host = std::string(kDemoAccountName);
    account.username = std::string(constants::demo_address);
    account.password = std::string(kDemoAccountName);
    return account;
}

Result<config::EmailConfig> resolve_account(const config::AppConfig& config, const std::optional<std::string>& name) {
    auto chosen = config::select_account(config, name);
    // A configured entry named "demo" wins; the built-in one only replaces a failed selection.
    // Without a name, the configured default account is tested instead.
    if (chosen || !is_demo_account(name.value_or(config.default_account))) return chosen;
    return builtin_demo_account();
}

std::unique_ptr<MailStore> open_store(bool demo, const config::EmailConfig& account) {
    if (demo) return std::make_unique<DemoStore>(account);
    return std::make_unique<ServerStore>(account);
}

}  // namespace qel::store
