#pragma once
// Choosing the account a command runs on, editing the account table (each edit writes the
// whole file before it returns) and the rows of the account list.
//
// Account names are compared byte for byte: case matters, nothing is trimmed.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/config_file.hpp"
#include "config/email_config.hpp"

namespace qel::config {

// The account for this run: `account_flag` (the --account value) when given, else
// default_account. Returns a copy with `name` set. Errors:
// "Account '{}' (in the flag) is not found in config.toml",
// "Account '{}' (in config.toml) is not found in configuration".
Result<EmailConfig> select_account(const AppConfig& config, const std::optional<std::string>& account_flag);

// Adds a new account and writes the file. It becomes the default when `make_default` is set,
// when the table was empty, or when the default is "demo".
// Error: "Account '{}' already exists in configuration." or write_config's error.
Status add_account_to_config(AppConfig& config, const std::string& name, EmailConfig account, bool make_default);

// Replaces an account's whole record and writes the file.
// Error: "Account '{}' not found in configuration." or write_config's error.
Status update_account_in_config(AppConfig& config, const std::string& name, EmailConfig account);

// Removes an account and writes the file. When it was the default, the default becomes the first
// remaining account in byte order of the names, or "demo" when none remains.
// Error: "Account '{}' not found in configuration." or write_config's error.
Status delete_account_from_config(AppConfig& config, const std::string& name);

// Makes an existing account (or "demo", which needs no table) the default and writes the file.
// Error: "Account '{}' not found in configuration." or write_config's error.
Status set_default_account(AppConfig& config, const std::string& name);

struct AccountListEntry {
    std::string name;
    std::string email;  // username exactly as stored, possibly empty
    bool is_default = false;

    bool operator==(const AccountListEntry&) const = default;
};

// One entry per account: the default first, then the others in byte order of their names.
std::vector<AccountListEntry> list_account_entries(const AppConfig& config);

// The entry's JSON object, keys in the order name, email, default.
nlohmann::ordered_json account_list_entry_json(const AccountListEntry& entry);

// The same object written compactly: {"name":"...","email":"...","default":true}.
std::string serialize_account_list_entry(const AccountListEntry& entry);

}  // namespace qel::config
