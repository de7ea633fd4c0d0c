/*
 * Turns one message into a mail subject and body, then tries one delivery route after another
 * until one succeeds. run_feedback_command packs the options and the standard services for
 * run_feedback, which settles category, message and system info in that order, asks for consent
 * and returns at the first delivery. Prompts, sends, file writes and output streams are reached
 * through FeedbackServices, so the sequence can run without a terminal or network. Backing out
 * also counts as success; an error means that no message was given without a terminal, that the
 * editor failed, or that no route delivered.
 */
#include "commands/feedback.hpp"

#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "base/terminal_safe.hpp"
#include "commands/feedback_delivery.hpp"
#include "commands/handlers.hpp"
#include "confirm/confirm.hpp"
#include "constants.hpp"
#include "platform/terminal.hpp"
#include "terminal/external_editor.hpp"
#include "terminal/stdin_reader.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace {

// The styles of the feedback texts, written where colour is allowed.
constexpr std::string_view bold_cyan = "1;36";
constexpr std::string_view grey = "90";
constexpr std::string_view cyan = "36";
constexpr std::string_view yellow = "33";
constexpr std::string_view bold_green = "1;32";
constexpr std::string_view bold_yellow = "1;33";
constexpr std::string_view bold = "1";

// Takes the place of the system info in the mail, the form and the draft alike, so a reader can
// tell that it was left out on purpose.
constexpr std::string_view no_sysinfo_text = "(System diagnostic info omitted by user)";

// Writes whole lines and flushes after each, so that progress shows before a slow send begins. It
// keeps only a reference, so the services must outlive it.
class Printer {
public:
    explicit Printer(const FeedbackServices& services) : s_(services) {}
    std::string paint(std::string_view sgr, std::string_view text) const { return terminal::styled(s_.color, sgr, text); }
    void out(const std::string& line) const {
        terminal::write_text(s_.out, line + "\n");
        std::fflush(s_.out);
    }
    void err(const std::string& line) const {
        std::fflush(s_.out);  // keep the order of the two streams on one terminal
        terminal::write_text(s_.err, line + "\n");
        std::fflush(s_.err);
    }

private:
    const FeedbackServices& s_;
};

// Error texts can carry a server's reply; nothing in them may steer the terminal.
std::string safe(std::string_view text) {
    // Tabs and line breaks are kept, so an error of several lines keeps its layout.
    return base::sanitize_for_terminal(text, {.keep_tab = true, .keep_newline = true});
}

// Splits at '\n' and drops one '\r' before it, so CRLF text yields the same lines. A final newline
// adds no empty last line, but blank lines inside stay: "a\n\nb\n" gives "a", "" and "b". The
// views point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // `start` equals the size for empty text or after a closing newline; find then returns npos,
    // the rest is empty, and the loop ends without adding it.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (end == std::string_view::npos) {
            if (!line.empty()) lines.push_back(line);
            break;
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

// An empty answer, which is also what a failed read gives, falls through to General, just as "5"
// and "12" do.
FeedbackCategory category_from_menu_answer(std::string_view answer) {
    std::string choice = unicode::trim(answer);
    if (choice == "1") return FeedbackCategory::Bug;
    if (choice == "2") return FeedbackCategory::Feature;
    if (choice == "3") return FeedbackCategory::Complaint;
    if (choice == "4") return FeedbackCategory::Praise;
    return FeedbackCategory::General;
}

// Only a '#' in the first column marks a comment; an indented one stays in the message. Text made
// of comments alone gives an empty string, which run_feedback takes as an abort.
std::string strip_feedback_comments(std::string_view text) {
    std::string kept;
    bool first = true;
    for (std::string_view line : split_lines(text)) {
        if (line.starts_with('#')) continue;
        // The break goes before each kept line but the first, so a dropped line leaves no gap:
        // "A\n# x\nB" becomes "A\nB".
        if (!first) kept.push_back('\n');
        kept.append(line);
        first = false;
    }
    return unicode::trim(kept);
}

// Trims before looking for '#', so unlike strip_feedback_comments it passes over indented '#'
// lines too. This matters for a message given in the request, which is not stripped: such lines
// stay in the body but never become the subject. "\n # log\nCrash on start" gives "Crash on
// start".
std::string feedback_subject_line(std::string_view message) {
    for (std::string_view line : split_lines(message)) {
        std::string trimmed = unicode::trim(line);
        if (!trimmed.empty() && !trimmed.starts_with('#')) return terminal::truncate_one_line(trimmed, 60);
    }
    return "Feedback Submission";
}

FeedbackServices standard_feedback_services() {
    FeedbackServices services;
    services.stdin_is_terminal = [] { return platform::is_terminal(STDIN_FILENO); };
    services.read_menu_answer = [] {
        std::string line;
        auto& reader = terminal::stdin_reader();
        // The reader is shared, so its mutex is held until the line has been read.
        std::lock_guard lock(reader.mutex());
        if (!reader.read_line(line)) return std::string();
        return line;
    };
    services.edit = [](const std::string& initial) { return terminal::edit_in_external_editor(initial); };
    services.confirm = [](std::string_view question, bool default_yes) { return confirm::confirm(question, default_yes); };
    services.send_mail = send_feedback_mail;
    services.submit_form = submit_feedback_form;
    services.save_draft = save_feedback_draft;
    services.system_info = system_info_text;
    services.color = terminal::color_enabled();
    return services;
}

// Each service it reaches must be set, since calling an empty std::function throws.
Status run_feedback(const FeedbackRequest& request, const config::EmailConfig& account,
                    const config::AppConfig& config, const FeedbackServices& services) {
    const Printer print(services);
    // Asked once and reused, so the menu, the editor and the confirmations agree on whether
    // someone is there to answer.
    const bool terminal = services.stdin_is_terminal();
    const std::string recipient(constants::feedback_address);

    print.out(print.paint(bold_cyan, "qel Feedback Submission"));

    FeedbackCategory category = FeedbackCategory::General;
    // A category in the request skips the menu; without a terminal General stands, so a script
    // does not block here.
    if (request.category) {
        category = *request.category;
    } else if (terminal) {
        print.out("Select feedback category:");
        print.out("  1) Bug Report");
        print.out("  2) Feature Request");
        print.out("  3) Complaint");
        print.out("  4) Praise");
        print.out("  5) General Feedback");
        // The prompt ends without a newline, so it goes around print.out and needs its own flush
        // to show before the read.
        terminal::write_text(services.out, "Enter choice [1-5, default: 5]: ");
        std::fflush(services.out);
        category = category_from_menu_answer(services.read_menu_answer());
    }
    const std::string category_text = fmt_feedback_category(category);

    std::string message;
    // A message of blanks counts as none. One that passes is used as given, neither trimmed nor
    // stripped of '#' lines.
    if (request.message && !unicode::trim(*request.message).empty()) {
        message = *request.message;
    } else if (terminal) {
        auto edited = services.edit(fmt::format(
            "# Category: {}\n# Enter your feedback below. Lines starting with '#' will be ignored.", category_text));
        if (!edited) return make_error(edited.error());
        message = strip_feedback_comments(*edited);
        if (message.empty()) {
            print.out("Aborted: Feedback message is empty.");
            return {};
        }
    } else {
        return make_error("Error: Feedback message cannot be empty in non-interactive mode. Use -m/--message.");
    }

    // Taken once, so every route carries the same text, timestamp included.
    const std::string system_info = request.no_sysinfo ? std::string(no_sysinfo_text) : services.system_info();
    // A bug report saying "Crash on start" gets the subject "[qel Feedback][Bug Report] Crash on
    // start".
    const std::string subject = fmt::format("[qel Feedback][{}] {}", category_text, feedback_subject_line(message));
    const std::string body =
        fmt::format("Category: {}\n\n--- Feedback Message ---\n{}\n\n--- System Info ---\n{}", category_text, message,
                    system_info);

    // With `yes`, or without a terminal, no question is put at all, so the other accounts below
    // are tried without asking.
    const bool ask = !request.yes && terminal;
    if (ask) {
        print.out("");
        print.out("Feedback Summary:");
        print.out("  Recipient: " + recipient);
        print.out("  Category:  " + category_text);
        print.out("  Account:   " + account.name);
        print.out("  Message:   " + terminal::truncate_one_line(message, 80));
        print.out("");
        if (!services.confirm("Send feedback to qel maintainers? [Y/n]: ", true)) {
            print.out("Feedback cancelled.");
            return {};
        }
    }

    // Demo mode skips only this first send; control still goes on to the other accounts, the form
    // and the draft.
    if (request.demo) {
        print.out(print.paint(grey, "[DEMO MODE] Account 'demo' is a local sandbox."));
    } else {
        print.out(print.paint(grey, fmt::format("Sending feedback via account '{}'...", account.name)));
        if (auto sent = services.send_mail(account, recipient, subject, body)) {
            print.out(print.paint(bold_green, "[OK] Feedback sent successfully! Thank you for helping improve qel."));
            return {};
        } else {
            print.err(print.paint(yellow, fmt::format("[WARN] Failed to send feedback via primary account '{}': {}",
                                                account.name, safe(sent.error()))));
        }
    }

    for (const auto& [name, entry] : config.accounts) {
        // The selected account has had its turn above, and the demo one cannot deliver real mail.
        if (name == account.name || name == "demo") continue;
        // The configuration is const, so a copy takes the map key as its name before it is handed
        // to send_mail.
        config::EmailConfig other = config::clone_email_config(entry);
        other.name = name;
        if (ask && !services.confirm(fmt::format("Try using account '{}' ({})? [Y/n]: ", name, other.username), true)) {
            print.out(fmt::format("Skipping account '{}'.", name));
            continue;
        }
        print.out(print.paint(grey, fmt::format("Sending feedback via account '{}'...", name)));
        if (auto sent = services.send_mail(other, recipient, subject, body)) {
            print.out(print.paint(bold_green, fmt::format(
                                            "[OK] Feedback sent successfully using account '{}'! Thank you for helping improve qel.",
                                            name)));
            return {};
        } else {
            print.err(print.paint(yellow, fmt::format("[WARN] Failed sending via account '{}': {}", name, safe(sent.error()))));
        }
    }

    print.out(print.paint(cyan, "[+] Attempting fallback submission via Google Forms HTTP service..."));
    // The form takes the three texts apart rather than the joined body, as the draft does below.
    if (auto submitted = services.submit_form(category_text, message, system_info)) {
        print.out(print.paint(bold_green,
                        "[OK] Feedback submitted successfully via Google Forms HTTP service! Thank you for helping improve qel."));
        return {};
    } else {
        print.err(print.paint(yellow, "[WARN] Google Forms HTTP submission failed: " + safe(submitted.error())));
    }

    // A failed save is only reported, because the body printed below still leaves the user a copy.
    if (auto saved = services.save_draft(category_text, message, system_info)) {
        print.out(print.paint(bold_yellow, "[+] Saved feedback draft to " + saved->string()));
    } else {
        print.err("Failed saving draft: " + saved.error());
    }

    print.out("");
    print.out(print.paint(bold, "Feedback Content (Copy and send to " + recipient + "):"));
    print.out(body);
    // An error even when the draft was saved, since nothing has been delivered.
    return make_error("Failed to deliver feedback via SMTP and Google Forms HTTP fallback.");
}

Status run_feedback_command(const std::optional<FeedbackCategory>& category, const OptText& message,
                            bool no_sysinfo, bool yes, bool demo, const EmailConfig& account, const AppConfig& config) {
    // Filled by position: the order must match the fields of FeedbackRequest, and swapping two of
    // the bools would still compile.
    FeedbackRequest request{category, message, no_sysinfo, yes, demo};
    return run_feedback(request, account, config, standard_feedback_services());
}

}  // namespace qel::commands
