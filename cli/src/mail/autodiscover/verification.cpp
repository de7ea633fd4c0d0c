/*
 * Tests whether an account can log in to its IMAP and SMTP servers and turns the outcome into text
 * or JSON. verify_account_settings runs check_imap, then check_smtp, and both return a
 * ServiceCheck whether they pass or fail. check_smtp can still pass through probe_rest_fallback
 * when an OAuth2 account's SMTP AUTH is disabled. The resulting VerificationReport is all that the
 * printing, JSON and failure-kind functions read; they contact no server.
 */
#include "mail/autodiscover/verification.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/oauth_access_token.hpp"
#include "config/oauth_common.hpp"
#include "config/password.hpp"
#include "config/timeout.hpp"
#include "constants.hpp"
#include "mail/autodiscover/autoconfig_xml.hpp"
#include "mail/autodiscover/provider_presets.hpp"
#include "mail/imap/session.hpp"
#include "mail/net/https.hpp"
#include "mail/net/smtp_session.hpp"
#include "mail/notices.hpp"
#include "platform/debug_log.hpp"

namespace qel::autodiscover {

namespace {

using Clock = std::chrono::steady_clock;

// Callers take the start from the same steady clock, so a change of the system time during a check
// cannot make the difference negative before the cast to unsigned.
uint64_t elapsed_ms(Clock::time_point start) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Leaves login_refused at its default of false; a caller that knows the server turned down the
// credentials sets it afterwards.
ServiceCheck failed_check(const std::string& host, uint16_t port, std::string message, uint64_t latency) {
    return ServiceCheck{false, host, port, std::move(message), latency};
}

// The REST service's host and port, from its (overridable) base address "https://host[:port]".
std::pair<std::string, uint16_t> rest_host_and_port(std::string_view base) {
    if (base.starts_with("https://")) base.remove_prefix(8);
    // Without a slash find gives npos, and substr then keeps the whole rest.
    std::string_view authority = base.substr(0, base.find('/'));
    std::string_view host = authority;
    std::string_view port_text;
    // An IPv6 address has colons of its own, so the port is looked for only after the closing
    // bracket: "[::1]:8443" gives host "::1" and port text "8443". With no closing bracket the
    // whole authority stays the host and no port is read.
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close != std::string_view::npos) {
            host = authority.substr(1, close - 1);
            if (authority.substr(close + 1).starts_with(':')) port_text = authority.substr(close + 2);
        }
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    // A missing or empty port means the https default, while port text that does not parse becomes
    // 0 instead of quietly falling back to 443.
    const uint16_t port = port_text.empty() ? 443 : parse_port_text(port_text).value_or(0);
    return {std::string(host), port};
}

// The start comes from the caller and covers credential resolution as well as the connection. Each
// problem returns early with a failed check, so the success at the end is reached only with a
// session that connected.
ServiceCheck check_imap(const config::EmailConfig& account, Clock::time_point start) {
    const auto& host = account.imap_host;
    const uint16_t port = account.imap_port;
    // A demo account or host passes before any credential or connection is needed, with a fixed
    // latency of 1 ms.
    if (account.name == "demo" || host == "demo") return {true, "demo", port, "Simulated demo mode IMAP verified", 1};
    const bool logging = platform::debug_log_enabled();
    if (logging) {
        platform::debug_log("verify:imap", fmt::format("starting IMAP verification for account '{}' on {}:{}",
                                                    account.name, host, port));
    }
    // The password is resolved here only to tell a failed lookup (an error) from a password that
    // was never set (an empty optional), each with its own message. The value is not passed on,
    // since connect_imap takes just the account. OAuth2 accounts have no password to look for and
    // go straight to the connection.
    if (!account.oauth2) {
        auto password = config::resolve_password(account);
        if (!password) {
            return failed_check(host, port, fmt::format("Password resolution error: {}", password.error()),
                                elapsed_ms(start));
        }
        if (!*password) return failed_check(host, port, missing_credential_message(account), elapsed_ms(start));
    }
    auto session = imap::connect_imap(account);
    // Taken before the logout, so the time to close the session is not counted.
    const uint64_t latency = elapsed_ms(start);
    if (!session) {
        if (logging) {
            platform::debug_log("verify:imap", fmt::format("IMAP verification failed for '{}' in {}ms: {}", account.name,
                                                        latency, session.error()));
        }
        ServiceCheck failed = failed_check(host, port, session.error(), latency);
        // The session adds the hint that names the fix to a refused login, and only to one.
        failed.login_refused = session.error().find(config::credential_fix_hint(account)) != std::string::npos;
        return failed;
    }
    (void)(*session)->logout();
    if (logging) {
        platform::debug_log("verify:imap",
                         fmt::format("IMAP verification succeeded for '{}' in {}ms", account.name, latency));
    }
    return {true, host, port, "Connected and authenticated successfully", latency};
}

// The REST probe for an OAuth2 account whose SMTP AUTH Microsoft has switched off: a passing
// check, or (as the error) the hint that says why the probe failed.
Result<ServiceCheck> probe_rest_fallback(const config::EmailConfig& account, const std::string& token,
                                         Clock::time_point start) {
    const bool logging = platform::debug_log_enabled();
    if (logging) {
        platform::debug_log("verify:smtp",
                         "SMTP AUTH is disabled by Microsoft (5.7.139); verifying Microsoft REST API fallback...");
    }
    const std::string base = constants::endpoint_url(constants::outlook_rest_endpoint);
    const auto [host, port] = rest_host_and_port(base);
    // Uses the access token that was obtained for the SMTP session, so the probe tests the same
    // sign-in and not a new one.
    auto response = net::http_get(host, port, config::resolve_timeout(account), base + "/api/v2.0/me", token);
    if (!response) {
        if (logging) {
            platform::debug_log("verify:smtp", fmt::format("Microsoft REST API ({}) request failed: {}", host,
                                                        response.error()));
        }
        return make_error(fmt::format("{}: {}", host, response.error()));
    }
    // Only a 2xx status proves that the service accepts the token; a 401 or a 302 ends in the
    // error below.
    if (response->status >= 200 && response->status <= 299) {
        // The start is that of the SMTP check, so the latency includes the SMTP attempt that
        // failed before the probe.
        const uint64_t latency = elapsed_ms(start);
        if (logging) {
            platform::debug_log("verify:smtp", fmt::format("Microsoft REST API ({}) verified successfully (status {}) in {}ms",
                                                        host, config::status_with_reason(response->status), latency));
        }
        return ServiceCheck{true, host, port,
                            "SMTP AUTH disabled by Microsoft; verified outgoing transmission via Microsoft REST API",
                            latency};
    }
    const std::string status = config::status_with_reason(response->status);
    if (logging) {
        platform::debug_log("verify:smtp",
                         fmt::format("Microsoft REST API ({}) returned non-success status: {}", host, status));
    }
    // Like the request error above, this always contains the host separator, so the hint built
    // from it is never empty and smtp_failure_message can take an empty hint to mean that no probe
    // failed.
    return make_error(fmt::format("{}: HTTP {}", host, status));
}

// Resolves the secret, tries an authenticated session and, for one kind of error, the REST
// service. It has a clock of its own so that the time spent on IMAP does not count towards the
// SMTP latency.
ServiceCheck check_smtp(const config::EmailConfig& account) {
    const auto start = Clock::now();
    const auto& host = account.smtp_host;
    const uint16_t port = account.smtp_port;
    if (account.name == "demo" || host == "demo") return {true, "demo", port, "Simulated demo mode SMTP verified", 1};
    const bool logging = platform::debug_log_enabled();
    if (logging) {
        platform::debug_log("verify:smtp", fmt::format("starting SMTP verification for account '{}' on {}:{}",
                                                    account.name, host, port));
    }
    // Holds the access token or the password, depending on the account; the session and the REST
    // probe both use it.
    std::string secret;
    if (account.oauth2) {
        auto token = config::get_oauth_access_token(account.name, account);
        if (!token) {
            return failed_check(host, port, fmt::format("OAuth2 token resolution failed: {}", token.error()),
                                elapsed_ms(start));
        }
        secret = std::move(*token);
    } else {
        auto password = config::resolve_password(account);
        if (!password) {
            return failed_check(host, port, fmt::format("Password resolution error: {}", password.error()),
                                elapsed_ms(start));
        }
        if (!*password) return failed_check(host, port, missing_credential_message(account), elapsed_ms(start));
        secret = std::move(**password);
    }

    auto notice = mail::start_slow_step(fmt::format("Establishing secure connection to SMTP server {}:{}", host, port));
    if (logging) platform::debug_log("verify:smtp", fmt::format("running SMTP NOOP/AUTH check on {}:{}...", host, port));
    auto result = net::test_smtp_connection(account, net::SmtpCredentials{account.username, secret},
                                            config::resolve_timeout(account));
    // The result has three outcomes: true is a pass, false is a session whose reply was not OK,
    // and an error is a failed connection or sign-in. The false case must be handled before
    // error() is read below, because a result that holds a value has no error.
    if (result && *result) {
        const uint64_t latency = elapsed_ms(start);
        if (logging) {
            platform::debug_log("verify:smtp",
                             fmt::format("SMTP verification succeeded for '{}' in {}ms", account.name, latency));
        }
        return {true, host, port, "Connected and authenticated successfully (NOOP confirmed)", latency};
    }
    if (result) {
        if (logging) {
            platform::debug_log("verify:smtp",
                             fmt::format("SMTP test_connection returned unexpected false for '{}'", account.name));
        }
        return failed_check(host, port, "Server connected but returned an unexpected non-OK response",
                            elapsed_ms(start));
    }
    const ErrorText& error = result.error();
    if (logging) {
        platform::debug_log("verify:smtp", fmt::format("SMTP verification failed for '{}' in {}ms: {}", account.name,
                                                    elapsed_ms(start), error));
    }
    std::string hint;
    // The probe sends the secret as an access token, so it must not run for an account whose
    // secret is a password.
    if (account.oauth2 && error.is(ErrorKind::SmtpAuthDisabled)) {
        auto probe = probe_rest_fallback(account, secret, start);
        // A passing probe replaces the SMTP failure altogether: the check is ok and names the REST
        // host and port, not the SMTP ones.
        if (probe) return std::move(probe).value();
        hint = probe.error();
    }
    ServiceCheck failed = failed_check(host, port, smtp_failure_message(error, hint), elapsed_ms(start));
    // Disabled SMTP AUTH does not count as a refused login, since the user name and password are
    // not what the server objects to.
    failed.login_refused = error.is(ErrorKind::SmtpAuthFailed);
    return failed;
}

}  // namespace

// The matched preset only supplies the wording, such as the name of the secret and its article;
// its note is not used here.
std::string missing_credential_message(const config::EmailConfig& account) {
    const CredentialKind kind =
        match_provider_preset(account.username, account.imap_host, account.smtp_host).kind;
    return fmt::format(
        "{} missing for account '{}'. Provide {} {} via 'qel account add {} --password' or set env var {}.",
        credential_capitalised_text(kind), account.name, credential_article(kind), credential_display_text(kind),
        account.name, config::password_env_var(account));
}

// At most one addition follows the error. A hint wins over the error's kind, so after a failed
// probe the text tells of that failure and does not promise the fallback. The addition starts on a
// new line, which print_verification_report relies on to put the latency after the error itself.
std::string smtp_failure_message(const ErrorText& error, const std::string& fallback_hint) {
    std::string message = fmt::format("SMTP connection error: {}", error);
    if (!fallback_hint.empty()) {
        message += fmt::format("\nMicrosoft REST API fallback also failed ({})", fallback_hint);
    } else if (error.is(ErrorKind::SmtpAuthDisabled)) {
        message +=
            "\nNote: Authenticated SMTP (SMTP AUTH) is disabled by Microsoft for this account. Outgoing emails will "
            "use the Microsoft Graph REST API fallback.";
    } else if (error.is(ErrorKind::SmtpAuthFailed)) {
        message +=
            "\nTroubleshooting: Check that your username/password are correct. If 2FA is active, an App Password is "
            "required.";
    }
    return message;
}

// The SMTP check runs even when IMAP has failed, so one report shows the problems of both
// services.
VerificationReport verify_account_settings(const config::EmailConfig& account) {
    const auto start = Clock::now();
    VerificationReport report;
    report.account_name = account.name;
    report.email = account.username;
    report.imap = check_imap(account, start);
    report.smtp = check_smtp(account);
    report.all_passed = report.imap.ok && report.smtp.ok;
    return report;
}

std::string print_verification_report(const VerificationReport& report) {
    // The time belongs to the check, not to the hint that may end its message: it follows the
    // message's first line, and the other lines are indented under the check.
    auto line = [](std::string_view service, const ServiceCheck& check) {
        // For a message of one line end is npos, so substr takes all of it and the text is
        // complete after this line.
        const size_t end = check.message.find('\n');
        std::string text = fmt::format("  {} {} ({}:{}): {} ({}ms)\n", check.ok ? "[✓]" : "[✗]", service, check.host,
                                       check.port, std::string_view(check.message).substr(0, end), check.latency_ms);
        if (end == std::string::npos) return text;
        std::string_view rest = std::string_view(check.message).substr(end + 1);
        // Each pass prints one further line and stops at the one without a line break. The message
        // "refused\nhint" with 12 ms prints "refused (12ms)" and then "hint" indented by six
        // spaces.
        while (true) {
            const size_t lf = rest.find('\n');
            const std::string_view part = rest.substr(0, lf);
            // An empty line gets no indentation, which avoids trailing spaces in the output.
            text += part.empty() ? "\n" : fmt::format("      {}\n", part);
            if (lf == std::string_view::npos) break;
            rest.remove_prefix(lf + 1);
        }
        return text;
    };
    return fmt::format("Verifying account '{}' ({})...\n", report.account_name, report.email) +
           line("IMAP", report.imap) + line("SMTP", report.smtp) +
           (report.all_passed ? "Account verification succeeded.\n" : "Account verification failed.\n");
}

// The keys come out in the order they are set here, because ordered_json keeps insertion order.
nlohmann::ordered_json service_check_json(const ServiceCheck& check) {
    nlohmann::ordered_json object;
    object["ok"] = check.ok;
    object["host"] = check.host;
    object["port"] = check.port;
    object["message"] = check.message;
    object["latency_ms"] = check.latency_ms;
    // Beside the words, the outcome a program acts on: the server refused the credentials.
    if (check.login_refused) object["kind"] = "login_refused";
    return object;
}

nlohmann::ordered_json verification_report_json(const VerificationReport& report) {
    nlohmann::ordered_json object;
    object["account_name"] = report.account_name;
    object["email"] = report.email;
    object["all_passed"] = report.all_passed;
    object["imap"] = service_check_json(report.imap);
    object["smtp"] = service_check_json(report.smtp);
    return object;
}

void write_verification_report_json(std::string& out, const VerificationReport& report) {
    // The report is appended, so whatever out already holds stays. Messages can carry text from a
    // server that is not valid UTF-8; with the replace handler such bytes become replacement
    // characters, where the default handler would throw. Other non-ASCII characters are written as
    // they are.
    out += verification_report_json(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// When both logins were refused, the IMAP one decides the kind. Other is also the answer for a
// report that passed, so all_passed has to be looked at first.
ErrorKind verification_failure_kind(const VerificationReport& report) {
    if (report.imap.login_refused) return ErrorKind::LoginRefused;
    if (report.smtp.login_refused) return ErrorKind::SmtpAuthFailed;
    return ErrorKind::Other;
}

}  // namespace qel::autodiscover
