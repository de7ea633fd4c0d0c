#pragma once
// Our MIME message builder (RFC 5322, 2045-2049, 2047, 2231): headers with encoded words for
// non-ASCII text, text parts in 7bit or quoted-printable, attachments in base64, the
// multipart/alternative and multipart/mixed forms, and the SMTP envelope. Header values never
// carry a line break of their own: CR and LF from the caller become blanks or are encoded.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mail/net/smtp_client.hpp"
#include "mail/send/mailbox.hpp"

namespace qel::mail::send {

struct AttachmentPart {
    std::string file_name;
    std::string content_type;  // e.g. "application/pdf"
    std::string bytes;
};

struct MessageSpec {
    Mailbox from;
    std::vector<Mailbox> to;
    std::vector<Mailbox> cc;
    std::vector<Mailbox> bcc;  // envelope only: never written into the message
    std::string subject;
    std::string message_id;                  // with its angle brackets
    std::optional<std::string> in_reply_to;  // written as given (line breaks made blanks)
    std::optional<std::string> references;   // written as given (line breaks made blanks)
    std::string text_body;
    std::optional<std::string> html_body;  // present (even empty): multipart/alternative
    std::vector<AttachmentPart> attachments;
};

// What varies from one build to the next; tests fix both.
struct BuildContext {
    std::string date;                              // the Date header value
    std::function<std::string()> next_boundary;    // a fresh multipart boundary per call
};

// The Date now in local time ("Mon, 02 Jan 2006 15:04:05 -0700") and random boundaries.
BuildContext default_build_context();

// An RFC 5322 date of a Unix time at a fixed offset east of UTC in seconds, English names.
std::string format_message_date(int64_t unix_seconds, int offset_seconds);

struct BuiltMessage {
    std::string bytes;  // CRLF line ends, without a Bcc header
    net::SmtpEnvelope envelope;
};

// Fails with "missing destination address, invalid envelope" when there is no recipient at all.
Result<BuiltMessage> build_message(const MessageSpec& spec, const BuildContext& context);

// Pieces, exposed for tests.
std::string encode_header_text(std::string_view header_name, std::string_view text);
std::string format_mailbox(const Mailbox& mailbox);
std::string quoted_printable_encode(std::string_view text);
std::string base64_lines(std::string_view bytes);
std::string content_disposition(std::string_view file_name);
// "7bit" when the text is plain ASCII in short lines, else "quoted-printable".
bool is_seven_bit_text(std::string_view text);

}  // namespace qel::mail::send
