#pragma once
// The steps `account add`, `account verify` and `account edit` share: the servers from the
// options or from discovery, where the secret comes from, the OAuth2 client, and the check of
// both servers with its report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "commands/account_context.hpp"
#include "config/email_config.hpp"
#include "mail/autodiscover/discovery.hpp"
#include "mail/autodiscover/provider_presets.hpp"
#include "mail/autodiscover/verification.hpp"

namespace qel::commands {

// The server options of a subcommand (--imap-host, --imap-port, --smtp-host, --smtp-port).
struct ServerOptions {
    std::optional<std::string> imap_host;
    std::optional<std::uint16_t> imap_port;
    std::optional<std::string> smtp_host;
    std::optional<std::uint16_t> smtp_port;
};

template <class Options>
ServerOptions server_options(const Options& o) {
    return ServerOptions{o.imap_host, o.imap_port, o.smtp_host, o.smtp_port};
}

// "Could not automatically discover settings for '<email>': <reason>".
std::string discovery_error(const std::string& email, const std::string& reason);

// With both hosts given the servers are the options' (ports 993 and 587 unless given); otherwise
// they are discovered for `email`, and each option given replaces what discovery found. Returns
// what discovery found (none when it was not asked); a failed discovery is the discovery_error,
// and leaves the account as it was.
Result<std::optional<autodiscover::DiscoveredSettings>> choose_servers(AccountContext& ctx, const std::string& email,
                                                                       const ServerOptions& options,
                                                                       config::EmailConfig& account);

// The credential options of a subcommand; `password` is --password or the line --password-stdin
// read.
struct CredentialOptions {
    bool env_var = false;                // --password-env-var
    std::optional<std::string> command;  // --password-cmd
    std::optional<std::string> plain;    // --password-plain
    std::optional<std::string> password;
};

template <class Options>
CredentialOptions credential_options(const Options& o, const std::optional<std::string>& password) {
    return CredentialOptions{o.password_env_var, o.password_cmd, o.password_plain, password};
}

// How a secret given with --password or typed at the prompt is kept: encrypted for the
// configuration, or as it is for a check that saves nothing.
enum class SecretStorage { Encrypted, Plain };

// The first credential option given decides where the secret comes from, in the order
// --password-env-var, --password-cmd, --password-plain, --password; the others are ignored. The
// account's other secret fields are cleared. False when no option was given: the account is left
// as it was.
Result<bool> apply_credential_option(config::EmailConfig& account, autodiscover::CredentialKind kind,
                                     const CredentialOptions& options, SecretStorage storage);

// Without a credential option: the account's variable QEL_PASS_<NAME> when it is set (to
// anything, the empty text included), else the secret typed at the hidden prompt for `email`,
// after the `notice` line when there is one. An empty secret is refused.
Status credential_from_env_or_prompt(AccountContext& ctx, config::EmailConfig& account,
                                     autodiscover::CredentialKind kind, const std::string& email,
                                     SecretStorage storage, const std::optional<std::string>& notice);

// --client-id and --tenant-id, else QEL_OAUTH_CLIENT_ID and QEL_OAUTH_TENANT_ID when set.
void apply_oauth_client(config::EmailConfig& account, const std::optional<std::string>& client_id,
                        const std::optional<std::string>& tenant_id);

// How the check's report is shown: as text (after the announcement, when not empty), as one
// JSON line, or not at all (the caller reports in its own JSON line).
enum class ReportForm { Text, JsonLine, None };

// Checks both servers of the account and shows the report. For an account the configuration does
// not hold (`saved` false: one being added, or checked by its address alone) the report names no
// command that changes it: such a command would only answer that the account is not found.
autodiscover::VerificationReport verify_and_report(AccountContext& ctx, const config::EmailConfig& account,
                                                   ReportForm form, std::string_view announcement = {},
                                                   bool saved = true);

}  // namespace qel::commands
