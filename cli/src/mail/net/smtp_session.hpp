#pragma once
// SMTP for an account: resolve the server once, race attempts over its addresses to pick one
// (TLS on port 465, the STARTTLS probe on other ports), open the real session pinned to that
// address while TLS still checks the configured host name, and after a failure that looks like
// a problem of that address try the remaining addresses: three sessions at most.

#include <chrono>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/net/smtp_client.hpp"
#include "mail/net/socket_address.hpp"

namespace qel::net {

struct OutgoingMessage {
    SmtpEnvelope envelope;  // MAIL FROM and every RCPT TO (Bcc included)
    std::string data;       // the complete formatted message
};

// The caller passes the account's network time-out (resolve_timeout of the account).
// Errors are display texts; a server refusal keeps its code and text ("permanent error (535):
// 5.7.8 ..."). The kind of a failed sign-in is set (smtp_failure_kind).
Result<SmtpReply> send_via_smtp(const config::EmailConfig& account, const SmtpCredentials& credentials,
                                const OutgoingMessage& message, std::chrono::seconds timeout);
Result<bool> test_smtp_connection(const config::EmailConfig& account, const SmtpCredentials& credentials,
                                  std::chrono::seconds timeout);

// A session's failure: an SMTP client error, or a text of the session set-up.
using SmtpSessionError = std::variant<SmtpError, std::string>;

// Whether a client error is worth another address: everything but an unparsable reply, a
// message above the announced SIZE, refused credentials (reply code 535) and SMTP AUTH disabled
// for the account (enhanced status code 5.7.139).
bool is_smtp_connection_error(const SmtpError& error);

// Whether the server refused because authenticated SMTP is turned off for the account: Microsoft
// 365's refusal, with enhanced status code 5.7.139 or its words in the reply. The session's error
// is then of kind SmtpAuthDisabled.
bool is_smtp_auth_disabled(const SmtpError& error);

// The kind callers decide on: SmtpAuthDisabled (is_smtp_auth_disabled); SmtpAuthFailed when the
// server refused the credentials (reply code 535, or a refusal whose text names authentication)
// or no mechanism both sides know was found; else Other.
ErrorKind smtp_failure_kind(const SmtpSessionError& failure);
std::string smtp_error_text(const SmtpSessionError& error);

// The transport settings for one session pinned to `winner` (TLS for smtp_host, implicit on
// port 465, STARTTLS required otherwise; XOAUTH2 alone for OAuth2 accounts, else PLAIN, LOGIN).
Result<SmtpTransportSettings> build_pinned_smtp_transport(const config::EmailConfig& account,
                                                          const SmtpCredentials& credentials,
                                                          const SocketAddress& winner, std::chrono::seconds timeout);

// One session on the winning address: build the transport, then send the message or run the
// connection test (NOOP). A failure to build the transport is a text of its own.
Result<SmtpReply, SmtpSessionError> send_on_pinned_transport(const config::EmailConfig& account,
                                                              const SmtpCredentials& credentials,
                                                              const OutgoingMessage& message,
                                                              const SocketAddress& winner,
                                                              std::chrono::seconds timeout);
Result<bool, SmtpSessionError> test_pinned_transport(const config::EmailConfig& account,
                                                     const SmtpCredentials& credentials,
                                                     const SocketAddress& winner, std::chrono::seconds timeout);

}  // namespace qel::net
