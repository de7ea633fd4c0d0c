// `qel account add NAME [EMAIL] [options]`: finds the servers (unless both are given), decides
// how the secret is stored, signs OAuth2 accounts in, checks both servers before anything is
// written (unless --no-verify), then saves the account. With --json it reports through the JSON
// lines a graphical front end follows while the command runs.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/account_guides.hpp"
#include "commands/account_handlers.hpp"
#include "commands/account_setup.hpp"
#include "confirm/confirm.hpp"
#include "config/accounts.hpp"
#include "mail/autodiscover/provider_presets.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace {

using autodiscover::CredentialKind;

// How often the wizard asks for a password the server refuses.
constexpr int kPasswordTries = 3;

// The address question: asked on standard output, answered by one line of standard input.
Result<std::string> ask_email(const AccountContext& ctx, const std::string& name) {
    std::lock_guard input_lock(ctx.prompt.input->mutex());
    {
        terminal::StreamLock output_lock(ctx.prompt.output);
        terminal::write_text(ctx.prompt.output, fmt::format("Enter email address for account '{}': ", name));
        std::fflush(ctx.prompt.output);
    }
    std::string line;
    auto read = ctx.prompt.input->read_line(line);
    if (!read) return make_error(fmt::format("Failed to read email: {}", read.error()));
    return unicode::trim(line);
}

// A port typed at the question: 1 to 65535.
std::optional<uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// After a failed discovery on a terminal: the servers asked for, each host with its port (993
// for IMAP over TLS, 587 for SMTP submission offered, or what the options gave).
Status ask_servers(const AccountContext& ctx, const ServerOptions& o, config::EmailConfig& account) {
    print_line(ctx, "Enter the server settings (press Enter to accept the value in brackets):");
    struct Server {
        const char* name;
        const std::optional<std::string>& given_host;
        std::optional<uint16_t> given_port;
        uint16_t usual_port;
        std::string& host;
        uint16_t& port;
    };
    for (Server server : {Server{"IMAP", o.imap_host, o.imap_port, 993, account.imap_host, account.imap_port},
                          Server{"SMTP", o.smtp_host, o.smtp_port, 587, account.smtp_host, account.smtp_port}}) {
        auto host = confirm::prompt_with_default(ctx.prompt, fmt::format("{} host", server.name), server.given_host);
        if (!host) return make_error(fmt::format("Failed to read the {} host: {}", server.name, host.error()));
        if (host->empty()) return make_error(fmt::format("{} host cannot be empty.", server.name));
        const std::string offered = std::to_string(server.given_port.value_or(server.usual_port));
        auto port = confirm::prompt_with_default(ctx.prompt, fmt::format("{} port", server.name), offered);
        if (!port) return make_error(fmt::format("Failed to read the {} port: {}", server.name, port.error()));
        auto number = parse_port(*port);
        if (!number) {
            return make_error(fmt::format("Invalid {} port '{}': use a number from 1 to 65535.", server.name, *port));
        }
        server.host = std::move(*host);
        server.port = *number;
    }
    return {};
}

}  // namespace

Status run_account_add(AccountContext& ctx, AppConfig& config, const AccountCommand::Add& o,
                       const std::optional<std::string>& given_email, bool json) {
    const std::string& name = o.account_name;
    auto validation_failure = [&](const std::string& error) -> Status {
        if (json) print_json_line(ctx, add_validation_failure_line(error, name));
        return make_error(error);
    };

    if (!config.accounts.empty() && config.accounts.contains(name)) {
        return validation_failure(fmt::format("Account '{}' already exists in configuration.", name));
    }
    auto password_option = effective_password_option(ctx, o.password, o.password_stdin);
    if (!password_option) return make_error(password_option.error());

    // 2. The address.
    std::string email = unicode::trim(given_email.value_or(""));
    if (email.empty()) {
        auto answer = ask_email(ctx, name);
        if (!answer) return make_error(answer.error());
        email = std::move(*answer);
        if (email.empty()) return validation_failure("Email address cannot be empty.");
    }

    // 3. The servers.
    config::EmailConfig account;
    bool discovered_oauth2 = false;
    bool notice_printed = false;
    const ServerOptions servers = server_options(o);
    auto chosen = choose_servers(ctx, email, servers, account);
    if (!chosen) {
        const std::string& error = chosen.error();
        if (json) print_json_line(ctx, add_discovery_failure_line(error, name, email));
        // A person at the terminal can name the servers; a script is told the options.
        if (json || !ctx.interactive || !ctx.interactive()) return make_error(with_manual_hosts_advice(error));
        print_line(ctx, error.ends_with('.') ? error : error + ".");
        if (auto entered = ask_servers(ctx, servers, account); !entered) return entered;
    } else if (*chosen) {
        const autodiscover::DiscoveredSettings& s = **chosen;
        if (!json) {
            print_line(ctx, fmt::format("Discovered connection settings via {}: IMAP {}:{}, SMTP {}:{}",
                                        autodiscover::display_discovery_method(s.method), s.imap_host, s.imap_port,
                                        s.smtp_host, s.smtp_port));
            if (s.provider_note) {
                print_line(ctx, fmt::format("Notice: {}", *s.provider_note));
                notice_printed = true;
            }
        }
        discovered_oauth2 = s.oauth2;
    }
    account.username = email;
    account.name = name;

    // 4, 5. OAuth2 and the provider's credential kind.
    account.oauth2 = o.oauth2 || discovered_oauth2;
    const autodiscover::PresetMatch preset =
        autodiscover::match_provider_preset(email, account.imap_host, account.smtp_host);
    const CredentialKind kind = preset.kind;

    // 6. Where the secret comes from (OAuth2 accounts sign in with the device code and store none).
    bool secret_typed = false;  // at the hidden prompt, so it can be asked for again
    if (!account.oauth2) {
        auto given = apply_credential_option(account, kind, credential_options(o, *password_option),
                                             SecretStorage::Encrypted);
        if (!given) return make_error(given.error());
        if (!*given) {
            const bool show_note = !json && !notice_printed;
            if (auto obtained = credential_from_env_or_prompt(ctx, account, kind, email, SecretStorage::Encrypted,
                                                              show_note ? preset.note : std::nullopt);
                !obtained) {
                return obtained;
            }
            secret_typed = account.password != "ENV_VARS";
        }
    }

    // 7. Client and tenant, for every account.
    apply_oauth_client(account, o.client_id, o.tenant_id);
    account.timeout = o.timeout;

    if (!o.no_verify) {
        // 9. Sign-in, unless a valid token is already stored for the address.
        if (account.oauth2 && !ctx.token_status(name, account).authenticated) {
            auto token = ctx.sign_in(name, account, json, false);
            if (!token) return make_error(token.error());
        }
        // 10. Pre-flight check. A password typed at the prompt that the server refuses is asked for
        // again, up to three tries in all; the other answers stay.
        for (int attempt = 1;; ++attempt) {
            const autodiscover::VerificationReport report =
                verify_and_report(ctx, account, json ? ReportForm::None : ReportForm::Text,
                                  "Testing connection to IMAP and SMTP servers...", false);
            if (report.all_passed) break;
            const bool refused = report.imap.login_refused || report.smtp.login_refused;
            if (json || !secret_typed || !refused || attempt == kPasswordTries) {
                if (json) print_json_line(ctx, add_preflight_failure_line(name, account.username, report));
                return make_error(
                    "Pre-flight verification failed. Check your settings or use --no-verify to add anyway.");
            }
            print_line(ctx, fmt::format("The server refused the {} (try {} of {}).",
                                        autodiscover::credential_display_text(kind), attempt + 1, kPasswordTries));
            if (auto obtained = credential_from_env_or_prompt(ctx, account, kind, email, SecretStorage::Encrypted,
                                                              std::nullopt);
                !obtained) {
                return obtained;
            }
        }
    }

    // 11. Save.
    if (auto saved = config::add_account_to_config(config, name, account, o.default_); !saved) return saved;

    // 12. Report.
    if (json) {
        print_json_line(ctx, add_created_line(name, account.username, config.default_account == name,
                                              account.imap_host, account.imap_port, account.smtp_host,
                                              account.smtp_port));
    } else {
        print_line(ctx, fmt::format("Account '{}' successfully added.", name));
    }
    return {};
}

}  // namespace qel::commands
