/*
 * Turns each mail request into one qel command line, runs it and shapes the outcome for the
 * window. Send, reply and forward share a path: a builder lays out the arguments,
 * failure_draft_key derives a key from the same request, and run_composition runs the line and
 * notes or removes kept drafts under that key. Flagging and deleting leave drafts alone: they go
 * through run_cli and answer with a text composed here. The key is all that ties a failed run to a
 * later successful one, so both must compute it alike.
 */
#include "qel_cli/actions.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "qel_cli/cli_locator.hpp"
#include "qel_cli/failure_drafts.hpp"
#include "qel_cli/json_writer.hpp"
#include "qel_cli/process.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {
namespace {

// The trimmed value as masked free text, when it is present and not blank.
void add_text(CommandLine& line, std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    if (std::string v = trimmed(*value); !v.empty()) line.text(name, v);
}

// Each path becomes an option of its own and blank entries are skipped: "a.txt", " ", "b.txt"
// gives two attach options, in that order.
void add_attachments(CommandLine& line, const std::optional<std::vector<std::string>>& paths) {
    if (!paths) return;
    for (const auto& p : *paths)
        if (std::string path = trimmed(p); !path.empty()) line.text("attach", path);  // a path names the user's files
}

// The folder trimmed, when present and not blank.
void add_trimmed_folder(CommandLine& line, const std::optional<std::string>& folder) {
    if (!folder) return;
    if (std::string f = trimmed(*folder); !f.empty()) line.option("folder", f);
}

// The folder exactly as given, when present and not empty.
void add_folder(CommandLine& line, const std::optional<std::string>& folder) {
    if (folder && !folder->empty()) line.option("folder", *folder);
}

// What identifies the message a run sends, for the draft qel keeps when that run fails: a reply
// or a forward by the message it answers (and a forward by its recipients), a new message by its
// recipients and subject. Sending it again from the window, edited or not, is that message going
// out, after which the draft would only send it twice.
std::string part(const std::optional<std::string>& value) { return value ? trimmed(*value) : std::string(); }

// Body, cc and bcc stay out of the key, so a retry with an edited body still matches. A changed
// recipient or subject makes a different key; spaces around either do not.
std::string failure_draft_key(const SendRequest& r) {
    return fmt::format("send\n{}\n{}\n{}", part(r.account), trimmed(r.to), trimmed(r.subject));
}
// The leading word keeps a reply and a forward of the same message apart. Account "work", no
// folder and uid 42 give "reply\nwork\n\n42"; a blank folder gives the same key as an absent one.
std::string failure_draft_key(const ReplyRequest& r) {
    return fmt::format("reply\n{}\n{}\n{}", part(r.account), part(r.folder), r.uid);
}
std::string failure_draft_key(const ForwardRequest& r) {
    return fmt::format("forward\n{}\n{}\n{}\n{}", part(r.account), part(r.folder), r.uid, trimmed(r.to));
}

Result<SentMessage> run_composition(const AppRef& app, const CommandLine& line, const char* fallback,
                                    const std::string& key) {
    // A non-zero exit has to come back with its output, because the draft is found from that text.
    // An error at this point returns before any draft is noted or removed.
    auto run = run_cli_any_exit(app, cached_cli_path(), line, CallType::Sync);
    if (!run) return make_error(run.error());
    if (run->exit_code != 0) {
        // qel kept the message as a draft and said where (on standard output).
        note_failure_draft(key, utf8_lossy(run->stdout_bytes));
        return make_error(cli_failure(*run).error());
    }
    SentMessage sent;
    sent.message = trimmed(utf8_lossy(run->stdout_bytes));
    // Output of nothing but whitespace counts as none, so the caller gets the fallback text.
    if (sent.message.empty()) sent.message = fallback;
    sent.warning = trimmed(strip_ansi(utf8_lossy(run->stderr_bytes)));
    // Reached only after exit code 0, so the drafts of earlier failures stay until the message has
    // gone out.
    sent.removed_drafts = remove_failure_drafts(key);
    return sent;
}

}  // namespace

// Recipient and subject are trimmed and passed even when blank, while cc and bcc are left out when
// blank. The body goes through untouched, keeping its leading and trailing whitespace.
CommandLine build_send_args(const SendRequest& r) {
    CommandLine line;
    line.account(r.account).word("send").text("to", trimmed(r.to)).text("subject", trimmed(r.subject));
    line.text("body", r.body).word("-y");
    add_text(line, "cc", r.cc);
    add_text(line, "bcc", r.bcc);
    add_attachments(line, r.attachments);
    return line;
}

CommandLine build_reply_args(const ReplyRequest& r) {
    CommandLine line;
    line.account(r.account).word("reply").word(std::to_string(r.uid)).text("body", r.body).word("-y");
    // Independent of the explicit recipients below: a request with both set passes both.
    if (r.reply_all) line.word("--all");
    add_text(line, "to", r.to);
    add_text(line, "cc", r.cc);
    add_text(line, "bcc", r.bcc);
    add_trimmed_folder(line, r.folder);
    add_attachments(line, r.attachments);
    return line;
}

CommandLine build_forward_args(const ForwardRequest& r) {
    CommandLine line;
    line.account(r.account).word("forward").word(std::to_string(r.uid)).text("to", trimmed(r.to)).word("-y");
    add_text(line, "subject", r.subject);
    // The body is optional in a forward: a blank one adds no option, and a present one is trimmed,
    // unlike the body of a send or reply.
    add_text(line, "body", r.body);
    add_text(line, "cc", r.cc);
    add_text(line, "bcc", r.bcc);
    add_trimmed_folder(line, r.folder);
    if (r.no_attachments) line.word("--no-attachments");
    if (r.as_attachment) line.word("--as-attachment");
    return line;
}

std::string encode_sent_message(const SentMessage& sent) {
    if (sent.warning.empty() && sent.removed_drafts.empty()) return dump_compact(OrderedJson(sent.message));
    OrderedJson j;
    j["message"] = sent.message;
    if (!sent.warning.empty()) j["warning"] = sent.warning;
    if (!sent.removed_drafts.empty()) j["removed_drafts"] = sent.removed_drafts;
    return dump_compact(j);
}

Result<SentMessage> run_send(const AppRef& app, const SendRequest& request) {
    return run_composition(app, build_send_args(request), "Email sent successfully", failure_draft_key(request));
}

Result<SentMessage> run_reply(const AppRef& app, const ReplyRequest& request) {
    return run_composition(app, build_reply_args(request), "Reply sent successfully", failure_draft_key(request));
}

Result<SentMessage> run_forward(const AppRef& app, const ForwardRequest& request) {
    return run_composition(app, build_forward_args(request), "Email forwarded successfully",
                           failure_draft_key(request));
}

Result<std::string> run_flag(const AppRef& app, std::uint32_t uid, const std::string& flag,
                             const std::optional<std::string>& folder, const std::optional<std::string>& account) {
    // Matching ignores ASCII case, so "READ" selects --read. An unknown word returns before qel is
    // started; that error quotes the lowered word, while the success text repeats the flag as the
    // caller wrote it.
    const std::string word = qel::base::ascii_lowered(flag);
    std::string option;
    if (word == "read") option = "--read";
    else if (word == "unread") option = "--unread";
    else if (word == "star") option = "--star";
    else if (word == "unstar") option = "--unstar";
    else return make_error(fmt::format("Invalid flag type: '{}'. Must be read, unread, star, or unstar", word));

    CommandLine line;
    line.account(account).word("flag").word(std::to_string(uid)).word("-y").word(option);
    // Spaces around the folder name are kept here, whereas replies and forwards trim it.
    add_folder(line, folder);
    auto run = run_cli(app, cached_cli_path(), line, CallType::Async);
    if (!run) return make_error(run.error());
    return fmt::format("Flag {} applied to email {}", flag, uid);
}

Result<std::string> run_delete(const AppRef& app, std::uint32_t uid, const std::optional<std::string>& folder,
                               const std::optional<std::string>& account) {
    CommandLine line;
    line.account(account).word("delete").word(std::to_string(uid)).word("-y");
    add_folder(line, folder);
    auto run = run_cli(app, cached_cli_path(), line, CallType::Sync);
    if (!run) return make_error(run.error());
    return fmt::format("Email {} deleted successfully", uid);
}

std::vector<std::string> pick_files_dialog(FileDialog& dialog, const std::optional<std::string>& title) {
    auto chosen = dialog.pick_files(title);
    if (!chosen) return {};
    std::vector<std::string> paths;
    paths.reserve(chosen->size());
    for (const auto& p : *chosen) paths.push_back(utf8_lossy(p));
    return paths;
}

}  // namespace nuvra::qel_cli
