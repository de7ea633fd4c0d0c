#pragma once
// Where an account's password comes from, in this order: the variable QEL_PASS_<KEY>, the
// output of password_cmd, the machine-bound password_enc, the plain password.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/email_config.hpp"

namespace qel::config {

// Appends the key form of `text`: a-z upper-cased, A-Z and 0-9 kept, every other character
// (one per code point) becomes '_'.
void push_env_key_chars(std::string_view text, std::string& out);
std::string make_password_env_key(std::string_view account_name);
// "QEL_PASS_" + the key form of the account's name.
std::string password_env_var(const EmailConfig& account);

// The lines a refused login ends with: the command that stores a new password for the account
// ("qel account edit <name> --password-stdin"), or signs an OAuth2 account in again.
std::string credential_fix_hint(const EmailConfig& account);

// An error text, no password (none), or the password (which may be empty).
Result<std::optional<std::string>> resolve_password(const EmailConfig& account);

}  // namespace qel::config
