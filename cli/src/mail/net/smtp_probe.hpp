#pragma once
// The SMTP STARTTLS probe: connect, greeting, EHLO, STARTTLS and a TLS handshake for the
// configured host, then close. It picks the address that the SMTP session is pinned to; it
// never authenticates and never sends mail.

#include <chrono>
#include <string>

#include "mail/net/socket_address.hpp"
#include "mail/net/stream.hpp"
#include "mail/net/tls.hpp"
#include "utils/result.hpp"

namespace qel::net {

// Success, or the first failure's text ("Unexpected SMTP greeting from {}: {}", "STARTTLS
// rejected by {}: {}", the connect and handshake texts, ...).
Status probe_smtp_starttls(const SocketAddress& address, const std::string& host, std::chrono::seconds timeout,
                           const TlsClientConfig& tls);

// One possibly multi-line reply, every line with its own line ending. A closed connection gives
// "SMTP server closed connection unexpectedly"; other failures the system's text.
Result<std::string> read_smtp_reply(LineReader& reader);

}  // namespace qel::net
