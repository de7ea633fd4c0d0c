// The send command and the compose core behind send, reply and forward: collect what is missing
// (draft file, questions on a terminal, piped standard input, the editor), validate the
// recipients, preview and confirm, keep a draft on refusal, and send.

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "commands/compose.hpp"
#include "commands/drafts.hpp"
#include "commands/handlers.hpp"
#include "confirm/boxes.hpp"
#include "confirm/confirm.hpp"
#include "mail/address.hpp"
#include "mail/send/mailbox.hpp"
#include "mail/send/send_message.hpp"
#include "mail/store/open_store.hpp"
#include "platform/debug_log.hpp"
#include "platform/dirs.hpp"
#include "terminal/attachment_prompt.hpp"
#include "terminal/external_editor.hpp"
#include "unicode/text.hpp"

namespace qel::commands {

namespace fs = std::filesystem;

namespace {

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> absent_when_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Step 2: the draft's account check, attachments and fields.
Status apply_draft(const std::string& draft_path, const std::string& account_name, std::string& to, std::string& cc,
                   std::string& bcc, std::string& subject, std::optional<std::string>& body,
                   const OptText& given_to, const OptText& given_cc, const OptText& given_bcc,
                   const OptText& given_subject, const OptText& given_body, std::vector<std::string>& attachments,
                   OptText& in_reply_to, OptText& references) {
    auto loaded = load_draft_file(draft_path);
    if (!loaded) return make_error(loaded.error());
    const DraftFile& draft = loaded.value();
    if (!draft.account) {
        return make_error(fmt::format("Error: Draft file '{}' is missing mandatory 'account' field.", draft_path));
    }
    if (*draft.account != account_name) {
        std::string shown = platform::display_path(draft_path);
        return make_error(fmt::format(
            "Error: Account mismatch! Draft specifies account '{0}', but current sending account is '{1}'.\n\n"
            "To send using account '{0}', run:\n  qel send -a {0} -d {2}\n\nOr update the 'account' field in '{2}'.",
            *draft.account, account_name, shown));
    }
    if (draft.attachments) {
        fs::path parent = fs::path(draft_path).parent_path();
        for (const std::string& attachment : *draft.attachments) {
            std::string resolved;
            if (!fs::path(attachment).is_absolute() && !parent.empty() && path_exists((parent / attachment).string())) {
                resolved = (parent / attachment).string();
            } else {
                resolved = platform::absolute_path_string(attachment);
            }
            if (!path_exists(resolved)) {
                return make_error(
                    fmt::format("Error: Attachment file '{}' specified in draft not found", attachment));
            }
            add_attachment(attachments, resolved);
        }
    }
    auto merged = [](const OptText& given, const std::optional<RecipientField>& field) {
        if (given) return *given;
        return field ? join_recipient_field(*field) : std::string();
    };
    to = merged(given_to, draft.to);
    cc = merged(given_cc, draft.cc);
    bcc = merged(given_bcc, draft.bcc);
    subject = given_subject ? *given_subject : draft.subject.value_or("");
    body = given_body ? given_body : draft.body;
    // A draft of a reply is sent as a reply.
    if (!in_reply_to) in_reply_to = draft.in_reply_to;
    if (!references) references = draft.references;
    return {};
}

// Keeps a composed message that was not sent as a draft, and tells how to send it later.
// `outcome` starts the line ("Sending aborted." for a refusal, empty after a failed send).
void keep_as_draft(std::string_view outcome, const std::string& name, const std::string& to,
                   const std::optional<std::string>& cc, const std::optional<std::string>& bcc,
                   const std::string& subject, const std::vector<std::string>& attachments, const std::string& body,
                   const DraftExtras& extras) {
    const std::string lead = outcome.empty() ? std::string() : std::string(outcome) + " ";
    auto saved = write_draft_file(name, to, cc, bcc, subject, attachments, body, std::nullopt, extras);
    if (saved) {
        std::string shown = platform::display_path(saved.value());
        print_out(fmt::format("{2}Your draft was saved to {0}\n\nTo send this draft, run:\n  qel send -a {1} -d {0}\n",
                              shown, name, lead));
    } else {
        print_out(fmt::format("{}(Failed to save draft: {})\n", lead, saved.error()));
    }
}

// A draft file the message came from stays the one draft of it when the message is not sent: no
// second file is written beside it (a later send of each would send the message twice).
void keep_given_draft(std::string_view outcome, const std::string& name, const std::string& draft_path) {
    const std::string lead = outcome.empty() ? std::string() : std::string(outcome) + " ";
    const std::string shown = platform::display_path(draft_path);
    print_out(fmt::format("{2}Your draft stays in {0}\n\nTo send this draft, run:\n  qel send -a {1} -d {0}\n", shown,
                          name, lead));
}

// The copies of attachments kept beside a sent draft: the files among the sent attachments, then
// the folder when nothing else is in it (anything the user put there stays).
void remove_sent_draft_files(const fs::path& draft, const std::vector<std::string>& attachments) {
    const fs::path folder = draft_files_folder(draft);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    std::error_code ec;
    for (const std::string& attachment : attachments) {
        const fs::path file = fs::weakly_canonical(fs::absolute(attachment, ec), ec);
        if (ec || file.parent_path() != folder) continue;
        if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) (void)::unlink(file.c_str());
    }
    (void)::rmdir(folder.c_str());
}

// A draft file this program wrote (in the drafts directory, under a draft name) has done its job
// once its message is sent, and so have the attachment copies kept beside it. A file the user
// keeps elsewhere is theirs and stays.
void remove_sent_draft(const std::string& draft_path, const std::vector<std::string>& attachments) {
    auto drafts = platform::data_dir();
    if (!drafts) return;
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::absolute(draft_path, ec), ec);
    if (ec) return;
    const fs::path folder = fs::weakly_canonical(fs::absolute(*drafts, ec), ec);
    if (ec || file.parent_path() != folder) return;
    const std::string file_name = file.filename().string();
    if (file_name.rfind("draft_", 0) != 0 || file.extension() != ".toml") return;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (::unlink(file.c_str()) != 0) return;
    if (platform::debug_log_enabled()) platform::debug_log("draft", "removed sent draft " + file.string());
    remove_sent_draft_files(file, attachments);
}

}  // namespace

Status run_send_command(const std::string& name, const OptText& to_arg, const OptText& cc_arg, const OptText& bcc_arg,
                        const OptText& subject_arg, const OptText& body_arg, const OptText& in_reply_to_arg,
                        const OptText& references_arg, const OptText& html_body, const OptText& draft_file,
                        const std::vector<std::string>& attachment_args, bool yes, bool demo,
                        const EmailConfig& account, const std::vector<std::string>& transient_attachments,
                        bool* sent_out) {
    auto mail_store = store::open_store(demo, account);
    std::vector<std::string> attachments = attachment_args;
    std::vector<std::string> transient = transient_attachments;

    // 1. Attachments of the command line.
    for (const std::string& path : attachments) {
        if (!path_exists(path)) return make_error(fmt::format("Error: Attachment file '{}' not found", path));
    }

    std::string to = to_arg.value_or("");
    std::string cc = cc_arg.value_or("");
    std::string bcc = bcc_arg.value_or("");
    std::string subject = subject_arg.value_or("");
    std::optional<std::string> body = body_arg;
    OptText in_reply_to = in_reply_to_arg;
    OptText references = references_arg;

    // 2. Draft file.
    if (draft_file) {
        Status applied = apply_draft(*draft_file, name, to, cc, bcc, subject, body, to_arg, cc_arg, bcc_arg,
                                     subject_arg, body_arg, attachments, in_reply_to, references);
        if (!applied) return applied;
        // The draft's own attachment copies go with it once it is sent, so a draft written again
        // from this one (a refused preview) gets copies of its own.
        std::error_code ec;
        const fs::path folder = draft_files_folder(fs::weakly_canonical(fs::absolute(*draft_file, ec), ec));
        for (const std::string& path : attachments) {
            const fs::path file = fs::weakly_canonical(fs::absolute(path, ec), ec);
            if (!ec && file.parent_path() == folder) transient.push_back(path);
        }
    }

    // 3. Questions on a terminal, or the checks of a script run. --yes asks nothing: what is
    // missing is an error, as in a script.
    const bool interactive = stdin_is_terminal();
    if (interactive && !yes) {
        if (to.empty() && cc.empty() && bcc.empty()) {
            print_out("Composing email (press Enter to skip any of the fields below):\n");
            for (auto [label, field] : {std::pair<const char*, std::string*>{"To", &to}, {"Cc", &cc}, {"Bcc", &bcc}}) {
                auto answer = confirm::prompt_with_default(label, std::nullopt);
                if (!answer) return make_error(answer.error());
                *field = answer.value();
            }
            if (to.empty() && cc.empty() && bcc.empty()) return make_error(std::string(kNoRecipient));
        }
        if (subject.empty()) {
            auto answer = confirm::prompt_with_default("Subject", std::nullopt);
            if (!answer) return make_error(answer.error());
            subject = answer.value();
        }
        if (!draft_file && attachments.empty()) {
            auto chosen = terminal::prompt_attachments();
            if (!chosen) return make_error(chosen.error());
            for (const std::string& path : chosen.value()) add_attachment(attachments, path);
        }
    } else {
        if (to.empty() && cc.empty() && bcc.empty()) return make_error(std::string(kNoRecipient));
        if (subject.empty()) return make_error("Error: Subject must be specified in non-interactive mode");
    }

    // 4. Addresses.
    for (auto [label, field] : {std::pair<const char*, const std::string*>{"recipient (To)", &to}, {"Cc", &cc},
                                {"Bcc", &bcc}}) {
        Status valid = mail::send::parse_address_list(label, *field);
        if (!valid) return valid;
    }

    // 5. Body.
    if (!body) {
        if (!interactive) {
            auto piped = read_piped_text();
            if (!piped) return make_error(piped.error());
            body = std::move(piped.value());
        } else if (yes) {
            return make_error(std::string(kNoBodyWithYes));
        } else {
            auto edited = terminal::edit_in_external_editor(std::nullopt);
            if (!edited) return make_error(edited.error());
            if (unicode::trim(edited.value()).empty()) {
                print_out("Aborted: Email body is empty.\n");
                return {};
            }
            body = std::move(edited.value());
        }
    }

    // 6-7. Preview and confirmation; a refusal keeps a draft.
    std::optional<std::string> cc_opt = absent_when_empty(cc);
    std::optional<std::string> bcc_opt = absent_when_empty(bcc);
    // A draft keeps what makes the message what it is: the thread it answers, and copies of the
    // attachments that go away when this command ends.
    const DraftExtras extras{in_reply_to, references, transient};
    if (!yes) {
        std::optional<std::string_view> cc_view, bcc_view;
        if (cc_opt) cc_view = *cc_opt;
        if (bcc_opt) bcc_view = *bcc_opt;
        const std::string from = sender_label(account.username, name);
        auto send_now = confirm::confirm_send({from, to, cc_view, bcc_view, subject, attachments, *body});
        if (!send_now) {
            // Nobody to ask: the message is kept as a draft and the command fails with the way to
            // send it without a question.
            Error unanswered = confirm::unanswered_question(stdout, "the email was not sent");
            if (draft_file) keep_given_draft("", name, *draft_file);
            else keep_as_draft("", name, to, cc_opt, bcc_opt, subject, attachments, *body, extras);
            return unanswered;
        }
        if (!*send_now) {
            if (draft_file) keep_given_draft("Sending aborted.", name, *draft_file);
            else keep_as_draft("Sending aborted.", name, to, cc_opt, bcc_opt, subject, attachments, *body, extras);
            return {};
        }
    }

    // 8-9. Send.
    std::string summary = recipient_summary(to, cc_opt, bcc_opt);
    print_out(fmt::format("Sending email ({})...\n", summary));
    mail::send::OutgoingMail mail{to, cc_opt, bcc_opt, subject, *body, html_body, in_reply_to, references,
                                  attachments};
    Status sent = mail_store->send(mail);
    if (!sent) {
        // The message is not lost with the send: a draft file given with -d is still there, a
        // message composed in this run becomes one.
        if (!draft_file) keep_as_draft("", name, to, cc_opt, bcc_opt, subject, attachments, *body, extras);
        return make_error("Error sending email: " + sent.error());
    }
    if (draft_file && !demo) remove_sent_draft(*draft_file, attachments);
    if (sent_out) *sent_out = true;
    return {};
}

}  // namespace qel::commands
