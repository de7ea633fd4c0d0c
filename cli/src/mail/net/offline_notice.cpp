/*
 * Turns a connection error into a single line, taking the most specific description it can find:
 * the certificate reason first, then the typed cause, and last the error's own words.
 */
#include "mail/net/offline_notice.hpp"

#include <fmt/format.h>

#include "base/terminal_safe.hpp"
#include "mail/net/tls.hpp"

namespace qel::net {

namespace {

// What happened, in a few words ending without a full stop.
std::string what_happened(std::string_view host, uint16_t port, const ErrorText& error) {
    if (auto reason = certificate_failure_reason(error)) {
        return fmt::format("certificate not trusted for {}: {}", host, *reason);
    }
    switch (error.cause()) {
        case NetCause::Refused: return fmt::format("Connection refused by {}:{}", host, port);
        case NetCause::TimedOut: return fmt::format("No answer from {}:{} (connection timed out)", host, port);
        case NetCause::TlsTimedOut: return fmt::format("TLS handshake with {}:{} timed out", host, port);
        case NetCause::NameNotResolved: return fmt::format("Could not resolve the host name {}", host);
        case NetCause::Unreachable: return fmt::format("Network unreachable ({}:{})", host, port);
        // An error without a typed cause leaves the switch for the general wording below, which is
        // also the only place where a refused login is told apart.
        case NetCause::Unknown: break;
    }
    // Any other failure of the connection: the first line of its own words.
    const std::string_view words = std::string_view(error).substr(0, error.find('\n'));
    // Without a line break find gives npos, and substr then keeps the whole text. Trailing stops
    // and spaces are taken off next, because offline_notice adds its own full stop: "Bad password.
    // " ends as "Bad password".
    std::string text = base::sanitize_for_terminal(words, {.keep_tab = false, .keep_newline = false});
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    if (error.is(ErrorKind::LoginRefused)) return fmt::format("Login refused by {}:{}: {}", host, port, text);
    return fmt::format("Connection to {}:{} failed: {}", host, port, text);
}

}  // namespace

std::string offline_notice(std::string_view host, uint16_t port, const ErrorText& connect_error,
                           std::string_view shown) {
    return fmt::format("[offline] {}. Displaying cached {}.", what_happened(host, port, connect_error), shown);
}

}  // namespace qel::net
