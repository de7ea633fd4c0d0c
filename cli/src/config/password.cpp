/*
 * Finds the password for an account by trying its sources in a fixed order and stopping at the
 * first one that is configured. An empty or blank source is skipped, but once a command or an
 * encrypted value is chosen its failure is returned, with no fallback to a later source. The
 * environment variable's name is derived from the account name, and the same name appears in the
 * error for a password that only points to the environment. Debug messages name the source, not
 * the password.
 */
#include "config/password.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/spawn.hpp"
#include "base/utf8.hpp"
#include "crypto/password_cipher.hpp"
#include "outcomes/outcome_text.hpp"
#include "platform/env.hpp"
#include "platform/debug_log.hpp"
#include "base/utf8.hpp"
#include "unicode/text.hpp"

namespace qel::config {

namespace {

// "env", "env_var" and "ENV_VARS" in any mix of ASCII case name the account's variable.
bool is_env_marker(std::string_view value) {
    // The whole value must match and is not trimmed, so " env" with a leading space is an ordinary
    // password.
    return base::equal_ignoring_ascii_case(value, "env") || base::equal_ignoring_ascii_case(value, "env_var") ||
           base::equal_ignoring_ascii_case(value, "env_vars");
}

// Removes every carriage return and line feed at the end.
std::string strip_line_ends(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Output is converted to UTF-8 with invalid bytes replaced, and only trailing line ends are cut,
// so "pw \r\n" yields "pw " with its space. A command that succeeds but prints nothing gives an
// empty password, not "none". On failure, the error carries the trimmed standard error text.
Result<std::optional<std::string>> run_password_command(const EmailConfig& account, const std::string& command) {
    if (platform::debug_log_enabled()) {
        platform::debug_log("config", fmt::format("executing password_cmd for '{}'", account.name));
    }
    auto run = base::run_shell_command(command);
    if (!run) {
        return make_error(
            fmt::format("Failed to execute password_cmd '{}' for account '{}': {}", command, account.name, run.error()));
    }
    if (!run->succeeded()) {
        return make_error(fmt::format("password_cmd '{}' for account '{}' exited with status {}: {}", command,
                                      account.name, base::describe_exit_status(*run),
                                      unicode::trim(base::utf8_lossy(run->stderr_bytes))));
    }
    return std::optional<std::string>(strip_line_ends(base::utf8_lossy(run->stdout_bytes)));
}

}  // namespace

// Works on the first byte of each code point: "Work-1é" becomes "WORK_1_". The lead byte of a
// multi-byte character is never in the ASCII ranges, so it falls to the underscore branch.
void push_env_key_chars(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(base::ascii_upper(static_cast<char>(c)));
        } else {
            out.push_back('_');
        }
        // One '_' per character, a multi-byte one included.
        base::next_code_point(text, i);
    }
}

// The mapping is not reversible: "a-b" and "a.b" both give "A_B", so two such accounts read the
// same variable.
std::string make_password_env_key(std::string_view account_name) {
    std::string key;
    push_env_key_chars(account_name, key);
    return key;
}

std::string password_env_var(const EmailConfig& account) { return "QEL_PASS_" + make_password_env_key(account.name); }

Result<std::optional<std::string>> resolve_password(const EmailConfig& account) {
    const std::string variable = password_env_var(account);
    // A variable that is set but empty counts as unset, so it cannot be used to force an empty
    // password.
    if (auto value = platform::env_text(variable); value && !value->empty()) {
        if (platform::debug_log_enabled()) {
            platform::debug_log("config", fmt::format("resolved password for '{}' from environment variable {}",
                                                   account.name, variable));
        }
        return std::optional<std::string>(*value);
    }

    if (account.password_cmd) {
        std::string command = unicode::trim(*account.password_cmd);
        // The command's result is final, whether it is a password or an error; password_enc and
        // password are not consulted after it.
        if (!command.empty()) return run_password_command(account, command);
    }

    if (account.password_enc) {
        std::string value = unicode::trim(*account.password_enc);
        if (!value.empty()) {
            if (platform::debug_log_enabled()) {
                platform::debug_log("config", fmt::format("decrypting machine-bound password for '{}'", account.name));
            }
            auto plain = crypto::decrypt_password(value);
            if (!plain) {
                return make_error(
                    fmt::format("Failed to decrypt password for account '{}': {}", account.name, plain.error()));
            }
            return std::optional<std::string>(std::move(*plain));
        }
    }

    if (!account.password || account.password->empty()) return std::optional<std::string>();
    // The variable was already looked up at the top, so a marker reaching this point means it is
    // unset or empty. For an account named "work" the message names QEL_PASS_WORK. Without this
    // check the word "env" itself would be sent as the password.
    if (is_env_marker(*account.password)) {
        return make_error(fmt::format("Account '{}' specifies password = \"{}\", but environment variable '{}' is not set.",
                                      account.name, *account.password, variable));
    }
    if (platform::debug_log_enabled()) {
        platform::debug_log("config", fmt::format("resolved plaintext password for '{}'", account.name));
    }
    // Returned exactly as configured; surrounding spaces are kept because they may be part of the
    // password.
    return std::optional<std::string>(*account.password);
}

// Starts with a blank line so that it can be appended directly to an error message.
std::string credential_fix_hint(const EmailConfig& account) {
    return "\n\n" + outcomes::outcome_text(account.oauth2 ? outcomes::texts::login_refused_oauth
                                                         : outcomes::texts::login_refused_password,
                                          fmt::arg("account", account.name));
}

}  // namespace qel::config
