// `qel account edit NAME [options]`: the given options replace the stored values on a copy, the
// copy is tried against its servers (unless --no-verify), and only then is config.toml written.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/account_handlers.hpp"
#include "commands/account_setup.hpp"
#include "config/accounts.hpp"
#include "mail/autodiscover/provider_presets.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

// The order of steps carries the guarantees: look up, read the password, confirm, change the copy,
// verify, save. Each step may return early, and up to the save such a return leaves the loaded
// configuration as it was.
Status run_account_edit(AccountContext& ctx, AppConfig& config, const AccountCommand::Edit& o, bool yes,
                        bool json) {
    const std::string& name = o.account_name;
    auto found = config.accounts.find(name);
    if (found == config.accounts.end()) return make_error(fmt::format("Account '{}' not found in configuration.", name));
    // A copy, not a reference, so a declined question, a failed encryption or a failed
    // verification cannot leave half-applied settings in config.
    config::EmailConfig account = found->second;

    // Read before the confirmation, so that the question cannot take the password's line from
    // standard input as its answer.
    auto password = effective_password_option(ctx, o.password, o.password_stdin);
    if (!password) return make_error(password.error());

    if (auto stop = unless_confirmed(ctx, fmt::format("Are you sure you want to update account '{}'? [y/N]: ", name), yes)) return *stop;

    if (o.email) {
        std::string email = unicode::trim(*o.email);
        if (!email.empty()) account.username = std::move(email);
    }
    if (o.imap_host) account.imap_host = *o.imap_host;
    if (o.imap_port) account.imap_port = *o.imap_port;
    if (o.smtp_host) account.smtp_host = *o.smtp_host;
    if (o.smtp_port) account.smtp_port = *o.smtp_port;
    if (o.oauth2) account.oauth2 = *o.oauth2;
    if (o.client_id) account.client_id = *o.client_id;
    if (o.tenant_id) account.tenant_id = *o.tenant_id;
    if (o.timeout) account.timeout = *o.timeout;
    // A credential option replaces the stored secret; without one it stays.
    const auto kind = autodiscover::match_provider_preset(account.username, account.imap_host, account.smtp_host).kind;
    // The kind comes from the address and hosts as just updated, so this has to follow the
    // assignments above; it decides how the secret is normalised. A result of false, meaning no
    // credential option was given, is fine here, and just the error is checked. A --password value
    // is stored encrypted.
    auto applied = apply_credential_option(account, kind, credential_options(o, *password), SecretStorage::Encrypted);
    if (!applied) return make_error(applied.error());
    account.name = name;

    if (!o.no_verify) {
        // The copy is tried with its new secret and servers. Under --json no report is printed,
        // because the error returned below, with its kind, is the outcome; otherwise the report
        // appears before that error.
        const autodiscover::VerificationReport report =
            verify_and_report(ctx, account, json ? ReportForm::None : ReportForm::Text,
                              "Verifying updated settings with IMAP and SMTP servers...");
        if (!report.all_passed) {
            // A refused sign-in is its own kind: the window asks for the credential again.
            return make_error("Pre-flight verification failed for updated settings. Use --no-verify to apply anyway.",
                              autodiscover::verification_failure_kind(report));
        }
    }

    // The first point at which config changes. The whole copy is handed over, so fields without an
    // option keep the values they had when it was taken.
    if (auto saved = config::update_account_in_config(config, name, account); !saved) return saved;

    if (json) {
        nlohmann::ordered_json line;
        line["status"] = "updated";
        line["account_name"] = name;
        // The account keeps its address as the username, and this reports the value after the
        // edit.
        line["email"] = account.username;
        line["imap_host"] = account.imap_host;
        line["imap_port"] = account.imap_port;
        line["smtp_host"] = account.smtp_host;
        line["smtp_port"] = account.smtp_port;
        print_json_line(ctx, line);
    } else {
        print_line(ctx, fmt::format("Account '{}' updated successfully.", name));
    }
    return {};
}

}  // namespace qel::commands
