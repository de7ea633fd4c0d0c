// Feedback by e-mail goes through the one mail-sending road of qel.

#include "commands/feedback.hpp"
#include "mail/send/send_message.hpp"

namespace qel::commands {

// One plain-text message to the feedback address alone: no Cc, Bcc, threading headers, HTML
// part or attachments.
Status send_feedback_mail(const config::EmailConfig& account, const std::string& to, const std::string& subject,
                          const std::string& body) {
    mail::send::OutgoingMail mail;
    mail.to = to;
    mail.subject = subject;
    mail.body = body;
    return mail::send::send_message(account, mail);
}

}  // namespace qel::commands
