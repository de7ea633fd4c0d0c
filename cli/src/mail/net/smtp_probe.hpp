#pragma once
// The SMTP STARTTLS probe: connect, greeting, EHLO, STARTTLS and a TLS handshake for the
// configured host, then close. It picks the address that the SMTP session is pinned to; it
// never authenticates and never sends mail.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mail/net/socket_address.hpp"
#include "mail/net/stream.hpp"
#include "mail/net/tls.hpp"

namespace qel::net {

// The plain-text half of the probe (greeting, EHLO, STARTTLS) fed with what the server sends,
// so that one thread can drive it on many connections. The texts are probe_smtp_starttls's.
class StartTlsDialogue {
public:
    struct Step {
        enum Kind { NeedMore, Send, Ready } kind = NeedMore;
        const char* command = nullptr;  // "EHLO", "STARTTLS": for the text of a failed send
        std::string text;               // what to send
    };

    explicit StartTlsDialogue(std::string where);
    // Takes `bytes` as they arrived (`closed`: the server closed the connection) and answers at
    // most one reply: send a command, wait for more, or start TLS. After a Send, call it again
    // with nothing new before waiting: a reply may already be here.
    Result<Step> feed(std::string_view bytes, bool closed);

private:
    Result<std::optional<std::string>> next_line(bool closed);
    Result<std::optional<std::string>> next_reply(bool closed);

    std::string where_;
    std::string buffer_;
    std::string reply_;
    int stage_ = 0;
};

// Success, or the first failure's text ("Unexpected SMTP greeting from {}: {}", "STARTTLS
// rejected by {}: {}", the connect and handshake texts, ...).
Status probe_smtp_starttls(const SocketAddress& address, const std::string& host, std::chrono::seconds timeout,
                           const TlsClientConfig& tls);

// One possibly multi-line reply, every line with its own line ending. A closed connection gives
// "SMTP server closed connection unexpectedly"; other failures the system's text.
Result<std::string> read_smtp_reply(LineReader& reader);

}  // namespace qel::net
