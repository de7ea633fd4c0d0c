/*
 * One loop does the work for both sending and testing: it races the candidate addresses, runs a
 * whole session on the winner, and after a failure tied to that address drops it and races what is
 * left. The two public entry points differ in the session they hand to the loop as a callback. A
 * session's error stays a variant until the loop has read it, since the code and kind in it decide
 * on another try; only then does the caller get a text and an ErrorKind. The candidate list
 * shrinks from try to try, while each session builds its own transport settings.
 */
#include "mail/net/smtp_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "config/password.hpp"
#include "mail/net/race.hpp"
#include "mail/net/resolve.hpp"
#include "platform/debug_log.hpp"

namespace qel::net {

namespace {

// Counts sessions, not addresses: with five addresses and a connection failure each time, the
// third failure is returned and two addresses get no session.
constexpr int kMaxSessions = 3;

// The enhanced status code a reply's text begins with ("5.7.139 SmtpClientAuthentication is
// disabled"): class, subject and detail in digits and dots; empty when the text has none.
std::string_view enhanced_status_code(std::string_view reply_text) {
    // A text without a space or line break is taken whole. "5.7.139 Smtp..." gives "5.7.139" with
    // two dots; "5.7 x" has one dot and "Error: x" fails at its first letter, so both give an
    // empty view. The result points into the caller's text and must not outlive it.
    const std::string_view first = reply_text.substr(0, reply_text.find_first_of(" \n"));
    int dots = 0;
    for (char c : first) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return {};
    }
    return dots == 2 ? first : std::string_view{};
}

// Keeps the client's error whole, so that the loop can still read its code and kind.
template <class T>
using SessionResult = Result<T, SmtpSessionError>;

// Runs `session` on the winner of a race, retrying on the remaining addresses as described above.
template <class T>
Result<T> run_smtp_sessions(const config::EmailConfig& account, std::chrono::seconds timeout,
                            const std::function<SessionResult<T>(const SocketAddress&)>& session) {
    auto tls = make_tls_client_config();
    if (!tls) return make_error(tls.error());
    // build_pinned_smtp_transport makes the same choice by port. The two must agree, or the race
    // would prove a way of connecting that the session then does not use.
    const bool implicit_tls = account.smtp_port == 465;
    const AttemptKind kind = implicit_tls ? AttemptKind::TlsProbe : AttemptKind::StartTls;
    const std::string category = implicit_tls ? "net:tls" : "net:smtp";

    auto resolved = resolve_host_addresses(account.smtp_host, account.smtp_port);
    if (!resolved) return make_error(resolved.error());
    auto candidates = interleave_address_families(*resolved);
    if (candidates.empty()) return make_error("Failed to connect: No addresses found");

    for (int number = 1;; ++number) {
        auto race = race_connect(category, account.smtp_host, account.smtp_port, timeout, candidates, kind, *tls);
        // This also ends a later pass: when the remaining addresses all fail in the race, its
        // error replaces that of the earlier session.
        if (!race) return make_error(race.error());
        const SocketAddress winner = race->address;
        // The session gets the address alone and opens its own connection, so the race's
        // connection is dropped first rather than held open beside it.
        race->stream.reset();

        auto outcome = session(winner);
        if (outcome) return std::move(outcome).value();
        const SmtpSessionError& failure = outcome.error();
        const auto* client_error = std::get_if<SmtpError>(&failure);
        ErrorText text(smtp_error_text(failure), smtp_failure_kind(failure));
        // 535: the server refused the credentials; say which command stores new ones.
        if (client_error != nullptr && client_error->code == 535) text += config::credential_fix_hint(account);
        // A failure without a client error comes from the set-up, which does not depend on the
        // address, so it ends the loop at once.
        if (client_error == nullptr || !is_smtp_connection_error(*client_error)) return make_error(text);

        // Duplicates of the winner go too, so an address that failed cannot win again.
        candidates.erase(std::remove(candidates.begin(), candidates.end(), winner), candidates.end());
        // After an IPv6 failure the IPv4 addresses move to the front, each family keeping its
        // order: v6a, v4a, v6b, v4b with v6a failed leaves v4a, v6b, v4b and becomes v4a, v4b,
        // v6b. With fewer than two left there is nothing to reorder.
        if (winner.is_ipv6() && candidates.size() >= 2) {
            std::stable_partition(candidates.begin(), candidates.end(), [](const SocketAddress& a) { return !a.is_ipv6(); });
        }
        if (number == kMaxSessions || candidates.empty()) return make_error(text);
        if (platform::debug_log_enabled()) {
            platform::debug_log(category, fmt::format("session via {} failed with connection error ({}); continuing Happy "
                                                   "Eyeballs with next IP...",
                                                   winner.to_string(), text));
        }
    }
}

}  // namespace

bool is_smtp_connection_error(const SmtpError& error) {
    // Another address of the same server has the same limit, and the same accounts.
    if (error.kind == SmtpErrorKind::Response || error.kind == SmtpErrorKind::TooLarge) return false;
    const bool refusal = error.kind == SmtpErrorKind::Permanent || error.kind == SmtpErrorKind::Transient;
    // Every kind left here that is not a refusal, such as a lost connection, is worth another
    // address. A refusal is too, unless it is about the credentials or the account: 421 or 550
    // gives true, 535 gives false.
    if (!refusal) return true;
    return error.code != 535 && !is_smtp_auth_disabled(error);
}

bool is_smtp_auth_disabled(const SmtpError& error) {
    const bool refusal = error.kind == SmtpErrorKind::Permanent || error.kind == SmtpErrorKind::Transient;
    // The code has to open the reply text, while the words may stand anywhere in it.
    return refusal && (enhanced_status_code(error.detail) == "5.7.139" ||
                       error.detail.find("SmtpClientAuthentication is disabled") != std::string::npos);
}

ErrorKind smtp_failure_kind(const SmtpSessionError& failure) {
    const auto* error = std::get_if<SmtpError>(&failure);
    if (error == nullptr) return ErrorKind::Other;
    // Tested before the sign-in failures because such a refusal can fit both: code 535 with a text
    // starting "5.7.139" must give SmtpAuthDisabled, not SmtpAuthFailed.
    if (is_smtp_auth_disabled(*error)) return ErrorKind::SmtpAuthDisabled;
    const bool refusal = error->kind == SmtpErrorKind::Permanent || error->kind == SmtpErrorKind::Transient;
    const bool names_authentication = error->detail.find("authentication") != std::string::npos ||
                                      error->detail.find("Authentication") != std::string::npos;
    // A 550 whose text names authentication counts as a failed sign-in; a 550 "mailbox
    // unavailable" falls through to SendRefused.
    if ((refusal && (error->code == 535 || names_authentication)) ||
        (error->kind == SmtpErrorKind::Client && names_authentication)) {
        return ErrorKind::SmtpAuthFailed;
    }
    // The server said no to the message or a recipient, or it is larger than the server takes.
    if (refusal || error->kind == SmtpErrorKind::TooLarge) return ErrorKind::SendRefused;
    if (error->kind == SmtpErrorKind::Connection || error->kind == SmtpErrorKind::Network ||
        error->kind == SmtpErrorKind::Shutdown)
        return ErrorKind::ConnectionLost;
    // Unparsable replies end here, as do client errors that do not name authentication.
    return ErrorKind::Other;
}

std::string smtp_error_text(const SmtpSessionError& error) {
    if (const auto* client = std::get_if<SmtpError>(&error)) return client->display();
    return std::get<std::string>(error);
}

Result<SmtpTransportSettings> build_pinned_smtp_transport(const config::EmailConfig& account,
                                                          const SmtpCredentials& credentials,
                                                          const SocketAddress& winner, std::chrono::seconds timeout) {
    auto tls = make_tls_client_config();
    if (!tls) return make_error(tls.error());
    SmtpTransportSettings settings;
    // The address goes in as the server, so that the session reaches the very machine that won the
    // race. The host name goes in apart from it, for SNI and the certificate check, which would
    // otherwise be made against an IP address.
    settings.server = winner.ip_text();
    settings.port = account.smtp_port;
    settings.tls_host = account.smtp_host;
    settings.security = account.smtp_port == 465 ? SmtpSecurity::ImplicitTls : SmtpSecurity::StartTlsRequired;
    settings.credentials = credentials;
    settings.mechanisms = account.oauth2 ? std::vector<SmtpMechanism>{SmtpMechanism::XOAuth2}
                                         : std::vector<SmtpMechanism>{SmtpMechanism::Plain, SmtpMechanism::Login};
    settings.timeout = timeout;
    settings.hello_name = default_hello_name();
    settings.tls = std::move(*tls);
    if (platform::debug_log_enabled()) {
        platform::debug_log("net:smtp", fmt::format("building SMTP transport pinned to {} (SNI {})", winner.to_string(),
                                                 account.smtp_host));
    }
    return settings;
}

Result<SmtpReply, SmtpSessionError> send_on_pinned_transport(const config::EmailConfig& account,
                                                              const SmtpCredentials& credentials,
                                                              const OutgoingMessage& message,
                                                              const SocketAddress& winner,
                                                              std::chrono::seconds timeout) {
    auto settings = build_pinned_smtp_transport(account, credentials, winner, timeout);
    // A set-up failure travels as the text alternative of the variant, which run_smtp_sessions
    // does not retry; the client's own error below keeps its type and may lead to another address.
    if (!settings) return SmtpSessionError(settings.error());
    auto result = smtp_send(*settings, message.envelope, message.data);
    if (result) return std::move(result).value();
    return SmtpSessionError(result.error());
}

Result<bool, SmtpSessionError> test_pinned_transport(const config::EmailConfig& account,
                                                     const SmtpCredentials& credentials,
                                                     const SocketAddress& winner, std::chrono::seconds timeout) {
    auto settings = build_pinned_smtp_transport(account, credentials, winner, timeout);
    if (!settings) return SmtpSessionError(settings.error());
    auto result = smtp_test_connection(*settings);
    // The client's answer is passed on even when it is false: that is a result, not a failure, and
    // starts no other session.
    if (result) return *result;
    return SmtpSessionError(result.error());
}

Result<SmtpReply> send_via_smtp(const config::EmailConfig& account, const SmtpCredentials& credentials,
                                const OutgoingMessage& message, std::chrono::seconds timeout) {
    // Capturing by reference holds because the loop runs the callback before it returns. It may
    // run up to kMaxSessions times, so the message must stay unchanged between calls.
    return run_smtp_sessions<SmtpReply>(account, timeout, [&](const SocketAddress& winner) {
        return send_on_pinned_transport(account, credentials, message, winner, timeout);
    });
}

Result<bool> test_smtp_connection(const config::EmailConfig& account, const SmtpCredentials& credentials,
                                  std::chrono::seconds timeout) {
    return run_smtp_sessions<bool>(account, timeout, [&](const SocketAddress& winner) {
        return test_pinned_transport(account, credentials, winner, timeout);
    });
}

}  // namespace qel::net
