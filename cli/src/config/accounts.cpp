/*
 * Picks the account a run uses and edits the account table of an AppConfig. The edits look the
 * name up first, change the caller's AppConfig in memory and then pass the whole of it to
 * write_config, so a refused name leaves memory and file untouched. Adding and deleting also move
 * default_account when needed, with demo_name standing in once the table is empty. Listing turns
 * the table into AccountListEntry rows, which the JSON functions then write out one at a time.
 */
#include "config/accounts.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/debug_log.hpp"
#include "outcomes/outcome_text.hpp"

namespace qel::config {

namespace {

constexpr std::string_view demo_name = "demo";

Error not_found(const std::string& name) {
    return make_error(fmt::format("Account '{}' not found in configuration.", name), ErrorKind::AccountNotConfigured);
}

}  // namespace

Result<EmailConfig> select_account(const AppConfig& config, const std::optional<std::string>& account_flag) {
    // A flag that holds an empty string still counts as given: it is looked up as the name "" and
    // does not fall back to default_account.
    const std::string& wanted = account_flag ? *account_flag : config.default_account;
    auto found = config.accounts.find(wanted);
    if (found == config.accounts.end()) {
        return make_error(outcomes::outcome_text(account_flag ? outcomes::texts::account_not_configured_flag
                                                              : outcomes::texts::account_not_configured_default,
                                                 fmt::arg("account", wanted)),
                          ErrorKind::AccountNotConfigured);
    }
    // Work on a copy, so that setting the name leaves the record in the table as it was.
    EmailConfig account = clone_email_config(found->second);
    account.name = wanted;
    if (platform::debug_log_enabled()) {
        platform::debug_log("config", fmt::format("active account '{}' (user: {}, imap: {}:{}, smtp: {}:{})", account.name,
                                               account.username, account.imap_host, account.imap_port,
                                               account.smtp_host, account.smtp_port));
    }
    return account;
}

Status add_account_to_config(AppConfig& config, const std::string& name, EmailConfig account, bool make_default) {
    if (config.accounts.count(name) != 0) {
        return make_error(fmt::format("Account '{}' already exists in configuration.", name));
    }
    account.name = name;
    // Tested before the emplace below, after which the table can no longer be empty. With default
    // "demo", adding "work" without make_default still makes "work" the default; with default
    // "home" in the table it stays "home".
    if (make_default || config.accounts.empty() || config.default_account == demo_name) {
        config.default_account = name;
    }
    config.accounts.emplace(name, std::move(account));
    return write_config(config);
}

Status update_account_in_config(AppConfig& config, const std::string& name, EmailConfig account) {
    auto found = config.accounts.find(name);
    if (found == config.accounts.end()) return not_found(name);
    account.name = name;
    found->second = std::move(account);
    return write_config(config);
}

Status delete_account_from_config(AppConfig& config, const std::string& name) {
    if (config.accounts.erase(name) == 0) return not_found(name);
    if (name == config.default_account) {
        // The record is already erased, so begin() is a remaining account. Deleting default "a"
        // from "a", "b", "c" makes "b" the default.
        config.default_account = config.accounts.empty() ? std::string(demo_name) : config.accounts.begin()->first;
    }
    return write_config(config);
}

Status set_default_account(AppConfig& config, const std::string& name) {
    // demo_name passes without a table; other names must be in it, or select_account would fail on
    // the next run.
    if (config.accounts.count(name) == 0 && name != demo_name) return not_found(name);
    config.default_account = name;
    return write_config(config);
}

std::vector<AccountListEntry> list_account_entries(const AppConfig& config) {
    std::vector<AccountListEntry> entries;
    entries.reserve(config.accounts.size());
    for (const auto& [name, account] : config.accounts) {
        // A default without a table, such as "demo", marks no row at all.
        entries.push_back(AccountListEntry{name, account.username, name == config.default_account});
    }
    // The map already gives byte order; move the default to the front, keeping the rest in order.
    std::stable_partition(entries.begin(), entries.end(), [](const AccountListEntry& e) { return e.is_default; });
    return entries;
}

nlohmann::ordered_json account_list_entry_json(const AccountListEntry& entry) {
    // ordered_json keeps the order of insertion, where plain json would sort the keys.
    nlohmann::ordered_json object;
    object["name"] = entry.name;
    object["email"] = entry.email;
    object["default"] = entry.is_default;
    return object;
}

std::string serialize_account_list_entry(const AccountListEntry& entry) {
    // Names come from a UTF-8 file, but an account added from the command line may not be;
    // replace bad bytes instead of failing the listing.
    return account_list_entry_json(entry).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qel::config
