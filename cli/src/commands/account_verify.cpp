// `qel account autodiscover EMAIL` and `qel account verify [TARGET]`: look at servers without
// changing config.toml.

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "commands/account_guides.hpp"
#include "commands/account_handlers.hpp"
#include "config/password.hpp"
#include "mail/autodiscover/provider_presets.hpp"
#include "platform/env.hpp"
#include "utils/text.hpp"

namespace qel::commands {

namespace {

using autodiscover::CredentialKind;

std::string auth_flow_text(bool oauth2, CredentialKind kind) {
    if (oauth2) return "oauth2_device_code";
    if (kind == CredentialKind::AppPassword || kind == CredentialKind::AppSpecificPassword) return "app_password";
    return "password";
}

std::string discovery_error(const std::string& email, const std::string& reason) {
    return fmt::format("Could not automatically discover settings for '{}': {}", email, reason);
}

// Set to anything, the empty text included.
bool env_is_set(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }


// The configured account `account verify` tests, as a copy named by its table key.
std::optional<config::EmailConfig> find_target_account(const AppConfig& config, const std::string& target) {
    if (auto it = config.accounts.find(target); it != config.accounts.end()) {
        config::EmailConfig account = it->second;
        account.name = target;
        return account;
    }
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

Status run_account_autodiscover(AccountContext& ctx, const std::string& email_text, bool json) {
    const std::string email = utils::trim(email_text);
    if (email.empty()) return make_error("Email address cannot be empty.");
    auto found = ctx.discover(email);
    if (!found) {
        if (json) {
            nlohmann::ordered_json failure;
            failure["email"] = email;
            failure["discovered"] = false;
            failure["error"] = found.error();
            failure["downstream_gui_dev_guide"] = discovery_failure_guide(email);
            print_json_line(ctx, failure);
        }
        return make_error(discovery_error(email, found.error()));
    }
    const autodiscover::DiscoveredSettings& s = *found;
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
    text += fmt::format("  Credential Kind:  {}", autodiscover::credential_capitalised_text(preset.kind));
    if (s.provider_note) text += fmt::format("\n  Notice:           {}", *s.provider_note);
    if (preset.note && preset.note != s.provider_note) text += fmt::format("\n  Guidance:         {}", *preset.note);
    print_line(ctx, text);
    return {};
}

Result<config::EmailConfig> build_adhoc_verify_account(AccountContext& ctx, const AccountCommand::Verify& o,
                                                       const std::optional<std::string>& password, bool json) {
    const std::string email = o.email ? *o.email : utils::trim(o.target.value_or(""));
    if (email.empty()) return make_error("Email address cannot be empty.");

    config::EmailConfig account;
    bool discovered_oauth2 = false;
    if (o.imap_host && o.smtp_host) {
        account.imap_host = *o.imap_host;
        account.imap_port = o.imap_port.value_or(993);
        account.smtp_host = *o.smtp_host;
        account.smtp_port = o.smtp_port.value_or(587);
    } else {
        auto found = ctx.discover(email);
        if (!found) {
            return make_error(with_manual_hosts_advice(discovery_error(email, found.error())));
        }
        account.imap_host = o.imap_host.value_or(found->imap_host);
        account.imap_port = o.imap_port.value_or(found->imap_port);
        account.smtp_host = o.smtp_host.value_or(found->smtp_host);
        account.smtp_port = o.smtp_port.value_or(found->smtp_port);
        discovered_oauth2 = found->oauth2;
    }
    account.oauth2 = o.oauth2 || discovered_oauth2;
    const CredentialKind kind = autodiscover::match_provider_preset(email, account.imap_host, account.smtp_host).kind;

    if (account.oauth2) {
        // The token is fetched during verification.
    } else if (o.password_env_var) {
        account.password = "ENV_VARS";
    } else if (o.password_cmd) {
        account.password_cmd = *o.password_cmd;
    } else if (o.password_plain) {
        account.password = autodiscover::normalize_credential(kind, *o.password_plain);
    } else if (password) {
        account.password = autodiscover::normalize_credential(kind, *password);
    } else if (json) {
        return make_error(fmt::format("{} must be provided via --password for ad-hoc verification in JSON mode.",
                                      autodiscover::credential_capitalised_text(kind)));
    } else if (env_is_set("QEL_PASS_" + config::make_password_env_key(email))) {
        account.password = "ENV_VARS";
    } else {
        auto typed = ctx.read_secret(autodiscover::credential_prompt_text(kind, email));
        if (!typed) return make_error(autodiscover::credential_read_error(kind, typed.error()));
        std::string secret = autodiscover::normalize_credential(kind, *typed);
        if (secret.empty()) {
            return make_error(fmt::format("{} cannot be empty.", autodiscover::credential_capitalised_text(kind)));
        }
        account.password = std::move(secret);
    }

    if (o.client_id) account.client_id = *o.client_id;
    else if (auto id = platform::env_text("QEL_OAUTH_CLIENT_ID")) account.client_id = *id;
    if (o.tenant_id) account.tenant_id = *o.tenant_id;
    else if (auto tenant = platform::env_text("QEL_OAUTH_TENANT_ID")) account.tenant_id = *tenant;
    account.timeout = o.timeout;
    account.name = email;
    account.username = email;
    return account;
}

Status run_account_verify(AccountContext& ctx, const AppConfig& config, const AccountCommand::Verify& o,
                          bool json) {
    auto password = effective_password_option(ctx, o.password, o.password_stdin);
    if (!password) return make_error(password.error());

    config::EmailConfig account;
    if (o.target) {
        if (auto configured = find_target_account(config, *o.target)) {
            account = std::move(*configured);
            if (o.timeout) account.timeout = *o.timeout;
            if (*password) {
                account.password = **password;
                account.password_enc.reset();
            }
        } else if (o.target->find('@') != std::string::npos || o.email || o.imap_host || o.smtp_host) {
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
        if (config.default_account.empty()) {
            return make_error(
                "No account specified to verify. Provide a configured account name (e.g. 'work') or an email address.");
        }
        auto it = config.accounts.find(config.default_account);
        if (it == config.accounts.end()) {
            return make_error(fmt::format("Default account '{}' is not found in configuration.", config.default_account));
        }
        account = it->second;
        account.name = config.default_account;
        if (o.timeout) account.timeout = *o.timeout;
    }

    const autodiscover::VerificationReport report = ctx.verify(account);
    if (json) {
        std::string line;
        autodiscover::write_verification_report_json(line, report);
        print_line(ctx, line);
    } else {
        terminal::StreamLock lock(ctx.out);
        terminal::write_text(ctx.out, autodiscover::print_verification_report(report));
        std::fflush(ctx.out);
    }
    if (!report.all_passed) return make_error("Account verification failed for one or more services.");
    return {};
}

}  // namespace qel::commands
