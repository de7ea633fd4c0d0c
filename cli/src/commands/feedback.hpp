#pragma once
// `qel feedback`: collects a category and a message, then tries to deliver them by e-mail
// through the selected account, through each other account, through the hosted form, and at
// last keeps them in a draft file and prints them for sending by hand.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "commands/feedback_category.hpp"
#include "config/config.hpp"
#include "config/email_config.hpp"

namespace qel::commands {

struct FeedbackRequest {
    std::optional<FeedbackCategory> category;
    std::optional<std::string> message;
    bool no_sysinfo = false;
    bool yes = false;
    bool demo = false;
};

// Everything the command reaches outside itself; tests replace any of it.
struct FeedbackServices {
    std::function<bool()> stdin_is_terminal;
    std::function<std::string()> read_menu_answer;  // one line of standard input; empty on failure
    std::function<Result<std::string>(const std::string& initial_text)> edit;
    std::function<bool(std::string_view question, bool default_yes)> confirm;
    std::function<Status(const config::EmailConfig& account, const std::string& to, const std::string& subject,
                         const std::string& body)>
        send_mail;
    std::function<Status(std::string_view, std::string_view, std::string_view)> submit_form;
    std::function<Result<std::filesystem::path>(std::string_view, std::string_view, std::string_view)> save_draft;
    std::function<std::string()> system_info;
    FILE* out = stdout;
    FILE* err = stderr;
    bool color = true;  // the texts' styles; the standard services ask color_enabled
};
FeedbackServices standard_feedback_services();

Status run_feedback(const FeedbackRequest& request, const config::EmailConfig& account,
                    const config::AppConfig& config, const FeedbackServices& services);

// The menu answer's category: "1" to "4" (blanks around allowed) pick that entry, anything else
// is general.
FeedbackCategory category_from_menu_answer(std::string_view answer);

// The edited text without lines that begin with '#', trimmed.
std::string strip_feedback_comments(std::string_view text);

// The first non-blank line not beginning with '#', trimmed and cut to 60 characters, or
// "Feedback Submission".
std::string feedback_subject_line(std::string_view message);

// Sends one message through an account (the mail layer's send_message).
Status send_feedback_mail(const config::EmailConfig& account, const std::string& to, const std::string& subject,
                          const std::string& body);

}  // namespace qel::commands
