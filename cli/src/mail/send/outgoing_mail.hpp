#pragma once
// One message as the user composed it: what every way of sending takes (SMTP with its Sent copy,
// the Outlook REST call, the demo mailbox), so each reads the same fields under the same names.

#include <optional>
#include <string>
#include <vector>

namespace qel::mail::send {

struct OutgoingMail {
    std::string to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::string subject;
    std::string body;
    std::optional<std::string> html_body;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;
    std::vector<std::string> attachments;  // file paths, read when the message is sent
};

}  // namespace qel::mail::send
