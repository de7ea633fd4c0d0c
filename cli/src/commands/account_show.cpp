// `qel account show NAME`: one configured account, its credential source named and its password
// masked unless --show-password is given and confirmed.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "commands/account_handlers.hpp"
#include "config/password.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace {

// A stored password equal to one of these words, in any ASCII case, stands for an environment
// variable and is not itself the secret. Nothing is trimmed, so "ENV" matches and "env " does not.
bool is_env_marker(const std::string& password) {
    const std::string lowered = base::ascii_lowered(password);
    return lowered == "env" || lowered == "env_var" || lowered == "env_vars";
}

// Pads to 14 characters so the values line up: "Email:" gets 8 spaces and "IMAP Server:" gets 2.
std::string label(std::string_view name) { return fmt::format("{:<14}", name); }

}  // namespace

// The order of the tests decides which source is named when several fields are set: OAuth2, then
// the command, then the encrypted password, then the stored one.
std::string auth_method_text(const config::EmailConfig& account) {
    if (account.oauth2) return "OAuth2 (Microsoft Graph / Device Code)";
    if (account.password_cmd) return "Command Execution (password_cmd)";
    if (account.password_enc) return "Encrypted at rest (password_enc, AES-256-GCM)";
    // Tested before the plaintext case, which would otherwise claim a marker such as "env" as the
    // password itself.
    if (account.password && is_env_marker(*account.password)) {
        return fmt::format("Environment Variable ({})", config::password_env_var(account));
    }
    if (account.password) return "Plaintext (password in config.toml)";
    return "Unset";
}

Status run_account_show(AccountContext& ctx, const AppConfig& config, const std::string& name, bool show_password,
                        bool yes, bool json) {
    auto found = config.accounts.find(name);
    if (found == config.accounts.end()) {
        return make_error(fmt::format("Account '{}' is not found in configuration.", name));
    }
    // Works on a copy because the name has to be set from the table key; the password variable is
    // named after it.
    config::EmailConfig account = found->second;
    account.name = name;
    const bool is_default = name == config.default_account;

    // The mask has a fixed length, so it tells nothing about the real password. Without
    // --show-password nothing is resolved, and an account whose secret cannot be obtained can
    // still be shown.
    std::string password = "********";
    if (show_password) {
        if (auto stop = unless_confirmed(ctx, fmt::format("Are you sure you want to reveal the password for account '{}'? [y/N]: ", name), yes)) return *stop;
        auto resolved = config::resolve_password(account);
        if (!resolved) return make_error(resolved.error());
        // An account that resolves to no password shows "<unset>", in the JSON too; a failure to
        // resolve has already ended the command before any details are printed.
        password = resolved->value_or("<unset>");
    }

    if (json) {
        nlohmann::ordered_json details;
        details["account_name"] = name;
        details["email"] = account.username;
        details["default"] = is_default;
        details["imap_host"] = account.imap_host;
        details["imap_port"] = account.imap_port;
        details["smtp_host"] = account.smtp_host;
        details["smtp_port"] = account.smtp_port;
        details["auth_method"] = auth_method_text(account);
        details["oauth2"] = account.oauth2;
        details["password"] = password;
        if (account.timeout) details["timeout"] = *account.timeout;
        print_json_line(ctx, details);
        return {};
    }
    std::string text;
    text += label("Account:") + name + (is_default ? " (default)" : "") + "\n";
    text += label("Email:") + account.username + "\n";
    text += label("IMAP Server:") + fmt::format("{}:{}", account.imap_host, account.imap_port) + "\n";
    text += label("SMTP Server:") + fmt::format("{}:{}", account.smtp_host, account.smtp_port) + "\n";
    text += label("Auth Method:") + auth_method_text(account) + "\n";
    // No newline here: the optional timeout line brings its own in front, so the text ends without
    // one either way.
    text += label("Password:") + password;
    if (account.timeout) text += "\n" + label("Timeout:") + fmt::format("{}s", *account.timeout);
    print_line(ctx, text);
    return {};
}

}  // namespace qel::commands
