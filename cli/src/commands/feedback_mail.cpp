// Feedback by e-mail goes through the one mail-sending road of qel.

#include "commands/feedback.hpp"

#if __has_include("mail/send/send_message.hpp")
#include "mail/send/send_message.hpp"
#define QEL_HAVE_SEND_MESSAGE 1
#endif

namespace qel::commands {

#ifdef QEL_HAVE_SEND_MESSAGE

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

#else

// PLACEHOLDER until mail sending (mail/send/send_message.hpp) is in the tree: failing here
// passes the feedback on to the next route (the web form, then the draft file).
Status send_feedback_mail(const config::EmailConfig&, const std::string&, const std::string&, const std::string&) {
    return make_error("sending mail is not available in this build");
}

#endif

}  // namespace qel::commands
