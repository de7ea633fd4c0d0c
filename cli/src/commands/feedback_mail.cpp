// Feedback by e-mail goes through the one mail-sending road of qel.

#include "commands/feedback.hpp"

namespace qel::commands {

// PLACEHOLDER: mail sending (send_message) is not in this build yet. Failing here sends the
// feedback on to the next route (the web form, then the draft file).
Status send_feedback_mail(const config::EmailConfig&, const std::string&, const std::string&, const std::string&) {
    return make_error("sending mail is not available in this build");
}

}  // namespace qel::commands
