#pragma once
// The SMTP client: one session to one address, secured before anything else happens (implicit
// TLS, or STARTTLS which is then required), authenticated with PLAIN, LOGIN or XOAUTH2, then
// a message sent (MAIL, RCPT, DATA with dot-stuffing) or the connection tested with NOOP.
// AUTH never goes out before TLS, and neither credentials nor AUTH exchanges reach the log.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "mail/net/tls.hpp"

namespace qel::net {

enum class SmtpErrorKind {
    Transient,   // 4xx refusal
    Permanent,   // 5xx refusal
    Response,    // a reply that cannot be parsed
    Client,      // the client's own failure (no common mechanism, bad envelope, ...)
    Connection,  // connecting failed
    Network,     // a read or write failed
    Tls,         // the TLS handshake failed
    Shutdown,    // the transport is closed
    TooLarge,    // the message exceeds the SIZE the server announced; nothing was sent
};

struct SmtpError {
    SmtpErrorKind kind;
    int code = 0;        // the reply code of a refusal
    std::string detail;  // the server's reply text or the cause

    // "permanent error (535): 5.7.8 Authentication credentials invalid", "network error: ...".
    std::string display() const;
};

struct SmtpReply {
    int code = 0;
    std::vector<std::string> lines;  // text after the code, one entry per line
    bool positive() const { return code >= 200 && code < 400; }
    std::string text() const;  // the lines joined with "\n"
};

// A value, or an SmtpError (the reply code travels with the text).
template <class T>
using SmtpResult = Result<T, SmtpError>;

enum class SmtpSecurity { ImplicitTls, StartTlsRequired };
enum class SmtpMechanism { Plain, Login, XOAuth2 };

struct SmtpCredentials {
    std::string username;
    std::string secret;  // password or OAuth2 access token
};

struct SmtpEnvelope {
    std::string from;
    std::vector<std::string> to;
};

struct SmtpTransportSettings {
    std::string server;  // an IP address (or a host name) to connect to
    uint16_t port = 0;
    std::string tls_host;  // sent as server name indication and required in the certificate
    SmtpSecurity security = SmtpSecurity::StartTlsRequired;
    SmtpCredentials credentials;
    std::vector<SmtpMechanism> mechanisms;  // the first one the server announces is used
    std::chrono::seconds timeout{15};       // connect, and each read and write
    std::string hello_name;                 // the EHLO name
    TlsClientConfig tls;
};

// The machine's host name for EHLO, or "[127.0.0.1]" when it cannot be read or is not a name.
std::string default_hello_name();

class LineReader;

// Reads one reply: lines of a three-digit code (2xx to 5xx), "-" before every line but the
// last, one code throughout. Anything else is a response error; a failed read a network error.
SmtpResult<SmtpReply> read_smtp_client_reply(LineReader& reader);

// Sends `data` (the complete message) with its envelope; the result is the final reply.
SmtpResult<SmtpReply> smtp_send(const SmtpTransportSettings& settings, const SmtpEnvelope& envelope,
                                std::string_view data);

// Connects, secures, authenticates and sends NOOP: true for a positive reply, false when NOOP
// could not be written or its reply was negative or unreadable.
SmtpResult<bool> smtp_test_connection(const SmtpTransportSettings& settings);

// The DATA form of a message: line endings made CRLF, lines beginning with "." doubled, and
// the closing ".".
std::string smtp_dot_stuff(std::string_view data);

// The size a message is declared with in MAIL FROM's SIZE parameter: its octets with every line
// ending counted as CRLF, without the doubled dots and the closing "." of the DATA form.
uint64_t smtp_message_size(std::string_view data);

// The maximum message size an EHLO "SIZE" line announces; none for "SIZE" alone, "SIZE 0"
// (no fixed maximum) and a value that is not a number.
std::optional<uint64_t> smtp_size_limit(std::string_view ehlo_line);

}  // namespace qel::net
