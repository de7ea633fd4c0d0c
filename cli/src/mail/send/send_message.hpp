#pragma once
// The one road by which qel sends mail: credentials, a Message-ID of our own, the MIME message,
// SMTP, the Outlook REST fallback when Microsoft refuses SMTP AUTH for an OAuth2 account, and
// the copy in the Sent folder. Prints its success line on standard output; never asks anything.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/net/smtp_session.hpp"
#include "mail/send/mime_builder.hpp"
#include "mail/send/outgoing_mail.hpp"
#include "mail/send/outlook_rest.hpp"

namespace qel::mail::send {

// Every recipient list of a message (To, Cc, Bcc), as written, the empty ones left out.
std::string every_recipient(const OutgoingMail& mail);

// "To: {to}, Cc: {cc}, Bcc: {bcc}" with the parts that are present (To only when not empty).
std::string recipient_summary(std::string_view to, const std::optional<std::string>& cc,
                              const std::optional<std::string>& bcc);

// The domain of Message-IDs when the account's username holds no "@".
inline constexpr std::string_view message_id_fallback_domain = "qel.invalid";

// "<{nanoseconds}.{pid}@{domain}>", the domain being the second "@"-piece of the username.
std::string make_message_id(std::string_view username, uint64_t unix_nanos, int64_t pid);
std::string make_message_id(std::string_view username);

// The lines appended to an SMTP error that shows Microsoft has switched SMTP AUTH off.
std::string microsoft_smtp_auth_hint();

// The message of `mail` from `from` as the builder takes it; fails on the first bad address or
// unreadable attachment.
Result<MessageSpec> make_message_spec(const Mailbox& from, const OutgoingMail& mail, std::string message_id);

// Everything send_message reaches outside itself; tests replace any of it.
struct SendServices {
    std::function<Result<std::string>(const config::EmailConfig&)> secret;  // password or token
    std::function<Result<net::SmtpReply>(const config::EmailConfig&, const net::SmtpCredentials&,
                                         const net::OutgoingMessage&)>
        smtp;
    std::function<Status(const std::string& token, const OutgoingMail&)> rest;
    std::function<void(const config::EmailConfig&, std::string_view message_id, std::string_view bytes)> save_copy;
    std::function<BuildContext()> build_context;
    std::function<std::string(std::string_view username)> message_id;
};
SendServices standard_send_services();

Status send_message(const config::EmailConfig& account, const OutgoingMail& mail, const SendServices& services);
Status send_message(const config::EmailConfig& account, const OutgoingMail& mail);

// The same with the fields in their usual order (the feedback command's form).
Status send_message(const config::EmailConfig& account, const std::string& to, const std::optional<std::string>& cc,
                    const std::optional<std::string>& bcc, const std::string& subject, const std::string& body,
                    const std::optional<std::string>& html_body, const std::optional<std::string>& in_reply_to,
                    const std::optional<std::string>& references, const std::vector<std::string>& attachments);

}  // namespace qel::mail::send
