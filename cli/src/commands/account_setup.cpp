/*
 * Fills in an account's servers, credential and OAuth client in an EmailConfig owned by the
 * caller, then tries it out; saving is left to the caller. The secret's source is spread over
 * password, password_enc and password_cmd, and choosing one through an option clears the other
 * two. When apply_credential_option reports that no option chose a source,
 * credential_from_env_or_prompt can supply one. Verification comes last, since it needs the
 * finished account.
 */
#include "commands/account_setup.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "config/password.hpp"
#include "crypto/password_cipher.hpp"
#include "platform/env.hpp"
#include "terminal/message_text.hpp"
#include "terminal/stdin_reader.hpp"

namespace qel::commands {

namespace {

using autodiscover::CredentialKind;

// The secret as the account keeps it: encrypted into password_enc, or as the plain password.
Status store_secret(config::EmailConfig& account, std::string secret, SecretStorage storage) {
    if (storage == SecretStorage::Plain) {
        account.password = std::move(secret);
        account.password_enc.reset();
    } else {
        // Encryption comes before any field is touched, so a failure leaves the account with the
        // secret it had.
        auto encrypted = crypto::encrypt_password(secret);
        if (!encrypted) return make_error(encrypted.error());
        account.password_enc = std::move(*encrypted);
        account.password.reset();
    }
    // Cleared for both forms of storage, so a command left from earlier settings does not stay
    // beside the new secret.
    account.password_cmd.reset();
    return {};
}

}  // namespace

std::string discovery_error(const std::string& email, const std::string& reason) {
    return fmt::format("Could not automatically discover settings for '{}': {}", email, reason);
}

Result<std::optional<autodiscover::DiscoveredSettings>> choose_servers(AccountContext& ctx, const std::string& email,
                                                                       const ServerOptions& options,
                                                                       config::EmailConfig& account) {
    // Discovery is skipped just when both hosts are given. Ports then fall back one by one: with
    // --imap-port 143 and no SMTP port the account gets 143 and 587. The empty optional tells the
    // caller that nothing was discovered.
    if (options.imap_host && options.smtp_host) {
        account.imap_host = *options.imap_host;
        account.imap_port = options.imap_port.value_or(993);
        account.smtp_host = *options.smtp_host;
        account.smtp_port = options.smtp_port.value_or(587);
        return std::optional<autodiscover::DiscoveredSettings>();
    }
    auto found = ctx.discover(email);
    if (!found) return make_error(discovery_error(email, found.error()));
    // One host alone still needs discovery for the other, and each given option overrides its own
    // field. With just --smtp-host, the SMTP port is still the discovered one.
    account.imap_host = options.imap_host.value_or(found->imap_host);
    account.imap_port = options.imap_port.value_or(found->imap_port);
    account.smtp_host = options.smtp_host.value_or(found->smtp_host);
    account.smtp_port = options.smtp_port.value_or(found->smtp_port);
    // Moved out last, because the fields above are read from it.
    return std::optional<autodiscover::DiscoveredSettings>(std::move(*found));
}

// The first option present wins, in the order environment variable, command, plain, password, and
// later ones are ignored without an error. True means the account's credential was replaced, false
// that no option was given and the account is untouched.
Result<bool> apply_credential_option(config::EmailConfig& account, CredentialKind kind,
                                     const CredentialOptions& options, SecretStorage storage) {
    if (options.env_var) {
        // A marker, not a secret: it is the same value credential_from_env_or_prompt stores when
        // it finds the variable set.
        account.password = "ENV_VARS";
        account.password_enc.reset();
        account.password_cmd.reset();
    } else if (options.command) {
        // The command itself is stored, not its output, and it is not run here.
        account.password_cmd = *options.command;
        account.password.reset();
        account.password_enc.reset();
    } else if (options.plain) {
        // This option is kept as plain text whatever `storage` says; the --password branch below
        // follows `storage`.
        if (auto stored = store_secret(account, autodiscover::normalize_credential(kind, *options.plain),
                                       SecretStorage::Plain);
            !stored) {
            return make_error(stored.error());
        }
    } else if (options.password) {
        if (auto stored = store_secret(account, autodiscover::normalize_credential(kind, *options.password), storage);
            !stored) {
            return make_error(stored.error());
        }
    } else {
        return false;
    }
    return true;
}

Status credential_from_env_or_prompt(AccountContext& ctx, config::EmailConfig& account, CredentialKind kind,
                                     const std::string& email, SecretStorage storage,
                                     const std::optional<std::string>& notice) {
    // The variable's name is derived from the account, so the account has to be filled in first.
    // Its mere presence counts, even with an empty value, and then neither the notice nor the
    // prompt appears.
    if (std::getenv(config::password_env_var(account).c_str()) != nullptr) {
        account.password = "ENV_VARS";
        return {};
    }
    if (notice) print_line(ctx, fmt::format("Notice: {}", *notice));
    auto typed = ctx.read_secret(autodiscover::credential_prompt_text(kind, email));
    if (!typed) return make_error(autodiscover::credential_read_error(kind, typed.error()));
    std::string secret = autodiscover::normalize_credential(kind, *typed);
    // Tested after normalising, so input that normalises to nothing is refused as well.
    if (secret.empty()) {
        return make_error(fmt::format("{} cannot be empty.", autodiscover::credential_capitalised_text(kind)));
    }
    return store_secret(account, std::move(secret), storage);
}

// For each value the option wins over the environment, and with neither the account keeps what it
// already had. The two are settled independently, so the client may come from an option and the
// tenant from the environment.
void apply_oauth_client(config::EmailConfig& account, const std::optional<std::string>& client_id,
                        const std::optional<std::string>& tenant_id) {
    if (client_id) account.client_id = *client_id;
    else if (auto id = platform::env_text("QEL_OAUTH_CLIENT_ID")) account.client_id = *id;
    if (tenant_id) account.tenant_id = *tenant_id;
    else if (auto tenant = platform::env_text("QEL_OAUTH_TENANT_ID")) account.tenant_id = *tenant;
}

autodiscover::VerificationReport verify_and_report(AccountContext& ctx, const config::EmailConfig& account,
                                                   ReportForm form, std::string_view announcement, bool saved) {
    // Printed before the check starts, so the user sees what the wait is for.
    if (form == ReportForm::Text && !announcement.empty()) print_line(ctx, announcement);
    autodiscover::VerificationReport report = ctx.verify(account);
    // For an account that is not saved, the hint on fixing its stored credential is taken out of
    // both messages. This happens before any output, so the printed form and the returned report
    // agree.
    if (!saved) {
        const std::string hint = config::credential_fix_hint(account);
        for (autodiscover::ServiceCheck* check : {&report.imap, &report.smtp}) {
            // After an erase the search resumes at the same position, where the following text has
            // moved up, so adjacent copies go too: with the hint H, "aHHb" becomes "aHb" and then
            // "ab".
            for (size_t at = check->message.find(hint); at != std::string::npos; at = check->message.find(hint, at)) {
                check->message.erase(at, hint.size());
            }
        }
    }
    if (form == ReportForm::JsonLine) {
        std::string line;
        autodiscover::write_verification_report_json(line, report);
        print_line(ctx, line);
    } else if (form == ReportForm::Text) {
        // Written directly instead of through print_line, which would add another newline. The
        // function called here returns the report's text; the writing happens in this block.
        // ReportForm::None skips both branches, and the caller works from the returned report.
        terminal::StreamLock lock(ctx.out);
        terminal::write_text(ctx.out, terminal::fit_message(ctx.out, autodiscover::print_verification_report(report)));
        std::fflush(ctx.out);
    }
    return report;
}

}  // namespace qel::commands
