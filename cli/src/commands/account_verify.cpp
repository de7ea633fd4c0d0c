// `qel account autodiscover EMAIL` and `qel account verify [TARGET]`: look at servers without
// changing config.toml.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "commands/account_guides.hpp"
#include "commands/account_handlers.hpp"
#include "commands/account_setup.hpp"
#include "mail/autodiscover/provider_presets.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace {

using autodiscover::CredentialKind;

// OAuth2 outranks the credential kind, and both app password kinds give the same flow name.
std::string auth_flow_text(bool oauth2, CredentialKind kind) {
    if (oauth2) return "oauth2_device_code";
    if (kind == CredentialKind::AppPassword || kind == CredentialKind::AppSpecificPassword) return "app_password";
    return "password";
}

// The configured account `account verify` tests, as a copy named by its table key.
std::optional<config::EmailConfig> find_target_account(const AppConfig& config, const std::string& target) {
    // An exact table key wins over a matching address, so an account keyed by another account's
    // address is the one found.
    if (auto it = config.accounts.find(target); it != config.accounts.end()) {
        config::EmailConfig account = it->second;
        account.name = target;
        return account;
    }
    // Otherwise the target is compared with each username, ignoring ASCII case. When several
    // accounts share the address, the first in the table's order is taken.
    for (const auto& [name, stored] : config.accounts) {
        if (base::equal_ignoring_ascii_case(stored.username, target)) {
            config::EmailConfig account = stored;
            account.name = name;
            return account;
        }
    }
    return std::nullopt;
}

}  // namespace

// Discovery supplies the servers, the provider preset adds the credential kind and guidance, and
// both go into one JSON object or one text block.
Status run_account_autodiscover(AccountContext& ctx, const std::string& email_text, bool json) {
    const std::string email = unicode::trim(email_text);
    if (email.empty()) return make_error("Email address cannot be empty.");
    auto found = ctx.discover(email);
    if (!found) {
        // In JSON mode a failure is reported twice: as this object and as the returned error,
        // which keeps the command failing. The "discovered" key is written only here, so a caller
        // recognises success by its absence.
        if (json) {
            nlohmann::ordered_json failure;
            failure["email"] = email;
            failure["discovered"] = false;
            failure["error"] = found.error();
            failure["downstream_gui_dev_guide"] = discovery_failure_guide(email);
            print_json_line(ctx, failure);
        }
        return make_error(with_manual_hosts_advice(discovery_error(email, found.error())));
    }
    const autodiscover::DiscoveredSettings& s = *found;
    // The match is given the discovered hosts as well as the address, so it has to wait until
    // discovery has succeeded.
    const autodiscover::PresetMatch preset = autodiscover::match_provider_preset(email, s.imap_host, s.smtp_host);
    const std::string flow = auth_flow_text(s.oauth2, preset.kind);
    const std::string_view source = autodiscover::display_discovery_method(s.method);

    if (json) {
        nlohmann::ordered_json result;
        result["email"] = s.email;
        result["domain"] = s.domain;
        result["imap_host"] = s.imap_host;
        result["imap_port"] = s.imap_port;
        result["smtp_host"] = s.smtp_host;
        result["smtp_port"] = s.smtp_port;
        result["oauth2"] = s.oauth2;
        result["auth_flow"] = flow;
        result["source"] = source;
        // Both notes are left out when absent rather than written as null. Unlike the text form,
        // the JSON keeps both even when they say the same.
        if (s.provider_note) result["auth_note"] = *s.provider_note;
        if (preset.note) result["guidance"] = *preset.note;
        result["credential_kind"] = autodiscover::credential_display_text(preset.kind);
        result["downstream_gui_dev_guide"] = auth_setup_guide(s.oauth2, s.email, preset.kind);
        print_json_line(ctx, result);
        return {};
    }
    std::string text = fmt::format("Discovered connection settings for '{}' (via {}):\n", s.email, source);
    text += fmt::format("  IMAP Server:      {}:{}\n", s.imap_host, s.imap_port);
    text += fmt::format("  SMTP Server:      {}:{}\n", s.smtp_host, s.smtp_port);
    text += fmt::format("  OAuth2:           {}\n", s.oauth2 ? "Yes" : "No");
    text += fmt::format("  Auth Flow:        {}\n", flow);
    // Ends without a newline because each optional line below starts with its own.
    text += fmt::format("  Credential Kind:  {}", autodiscover::credential_capitalised_text(preset.kind));
    if (s.provider_note) text += fmt::format("\n  Notice:           {}", *s.provider_note);
    // The two optionals are compared whole: a guidance equal to the notice is printed once, as the
    // notice, while a guidance without any notice differs from it and is printed.
    if (preset.note && preset.note != s.provider_note) text += fmt::format("\n  Guidance:         {}", *preset.note);
    print_line(ctx, text);
    return {};
}

// Builds a temporary account for a check that saves nothing, which is why secrets are kept plain.
// The steps depend on each other: the servers are needed for the credential kind, and the name and
// kind for obtaining the secret.
Result<config::EmailConfig> build_adhoc_verify_account(AccountContext& ctx, const AccountCommand::Verify& o,
                                                       const std::optional<std::string>& password, bool json) {
    // The --email option wins over the target; with neither, the text is empty and refused below.
    const std::string email = o.email ? *o.email : unicode::trim(o.target.value_or(""));
    if (email.empty()) return make_error("Email address cannot be empty.");

    config::EmailConfig account;
    // Fills in the account's servers. The returned settings are empty when both hosts came from
    // the options, and then only --oauth2 can turn OAuth2 on below.
    auto chosen = choose_servers(ctx, email, server_options(o), account);
    if (!chosen) return make_error(with_manual_hosts_advice(chosen.error()));
    account.oauth2 = o.oauth2 || (*chosen && (*chosen)->oauth2);
    // The temporary account is named by its address, and so is its password variable.
    account.name = email;
    account.username = email;
    // Must follow choose_servers, because the match reads the hosts it has put into the account.
    const CredentialKind kind = autodiscover::match_provider_preset(email, account.imap_host, account.smtp_host).kind;

    // An OAuth2 account's token is fetched during verification.
    if (!account.oauth2) {
        // Three results are possible: an error, false when no credential option was given, and
        // true when the account now has its secret source.
        auto given = apply_credential_option(account, kind, credential_options(o, password), SecretStorage::Plain);
        if (!given) return make_error(given.error());
        // In JSON mode a missing credential option ends the command here, before the environment
        // variable or the prompt is tried, so setting the variable does not help.
        if (!*given && json) {
            return make_error(fmt::format("{} must be provided via --password for ad-hoc verification in JSON mode.",
                                          autodiscover::credential_capitalised_text(kind)));
        }
        if (!*given) {
            // Looks up the variable by the account's name, so the name has to be set before this
            // call.
            auto obtained = credential_from_env_or_prompt(ctx, account, kind, email, SecretStorage::Plain, std::nullopt);
            if (!obtained) return make_error(obtained.error());
        }
    }

    apply_oauth_client(account, o.client_id, o.tenant_id);
    account.timeout = o.timeout;
    return account;
}

// Picks the account in a fixed order: a configured one matching the target, a temporary one built
// from an address or the options, or the default account when neither target nor --email is given.
// All of them end in the same check.
Status run_account_verify(AccountContext& ctx, const AppConfig& config, const AccountCommand::Verify& o,
                          bool json) {
    // Two layers: the outer result fails when the password could not be read, and the inner
    // optional is empty when none was given.
    auto password = effective_password_option(ctx, o.password, o.password_stdin);
    if (!password) return make_error(password.error());

    config::EmailConfig account;
    if (o.target) {
        if (auto configured = find_target_account(config, *o.target)) {
            account = std::move(*configured);
            // Changes the copy only; the configured timeout stays as it was.
            if (o.timeout) account.timeout = *o.timeout;
            if (*password) {
                account.password = **password;
                account.password_enc.reset();
            }
        } else if (o.target->find('@') != std::string::npos || o.email || o.imap_host || o.smtp_host) {
            // Reached when no configured account matches but the target contains '@' or one of
            // --email, --imap-host and --smtp-host is given. A bare "work" is refused below, and
            // port options alone do not change that.
            auto built = build_adhoc_verify_account(ctx, o, *password, json);
            if (!built) return make_error(built.error());
            account = std::move(*built);
        } else {
            return make_error(fmt::format(
                "Account '{}' is not found in configuration, and does not appear to be a valid email address.",
                *o.target));
        }
    } else if (o.email) {
        auto built = build_adhoc_verify_account(ctx, o, *password, json);
        if (!built) return make_error(built.error());
        account = std::move(*built);
    } else {
        // An unset default and a default naming a missing account get different messages, since
        // the user has to mend different things.
        if (config.default_account.empty()) {
            return make_error(
                "No account specified to verify. Provide a configured account name (e.g. 'work') or an email address.");
        }
        auto it = config.accounts.find(config.default_account);
        if (it == config.accounts.end()) {
            return make_error(fmt::format("Default account '{}' is not found in configuration.", config.default_account));
        }
        account = it->second;
        // The name comes from the table key, as for a named target; the lookup below relies on it.
        account.name = config.default_account;
        if (o.timeout) account.timeout = *o.timeout;
    }

    // The account counts as saved when its name is a table key. A temporary account is named by
    // its address, so it normally counts as unsaved and the report suggests no command to change
    // it.
    const autodiscover::VerificationReport report =
        verify_and_report(ctx, account, json ? ReportForm::JsonLine : ReportForm::Text, {},
                          config.accounts.contains(account.name));
    // The report has already been shown by now, in either form; this error only makes the command
    // fail.
    if (!report.all_passed) return make_error("Account verification failed for one or more services.");
    return {};
}

}  // namespace qel::commands
