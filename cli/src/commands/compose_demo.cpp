// The demo account's send: the message is stored in the demo mailbox's Sent folder (reading the
// source of a demo reply or forward goes through the demo mailbox too, see compose_source.cpp).

#include "commands/compose.hpp"
#include "demo/demo_mailbox.hpp"

namespace qel::commands {

Status demo_send(const std::string& to, const std::optional<std::string>& cc, const std::optional<std::string>& bcc,
                 const std::string& subject, const std::string& body, const std::optional<std::string>& html_body,
                 const std::optional<std::string>& in_reply_to, const std::optional<std::string>& references,
                 const std::vector<std::string>& attachments) {
    return demo::demo_send_email({to, cc, bcc, subject, body, html_body, in_reply_to, references, attachments});
}

}  // namespace qel::commands
