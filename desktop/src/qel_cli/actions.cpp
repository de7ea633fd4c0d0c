#include "qel_cli/actions.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "qel_cli/cli_locator.hpp"
#include "qel_cli/process.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {
namespace {

void push_account(std::vector<std::string>& args, const std::optional<std::string>& account) {
    if (!account) return;
    std::string name = trimmed(*account);
    if (name.empty()) return;
    args.push_back("-a");
    args.push_back(std::move(name));
}

// The option and the trimmed value, when the value is present and not blank.
void push_trimmed(std::vector<std::string>& args, const char* option, const std::optional<std::string>& value) {
    if (!value) return;
    std::string v = trimmed(*value);
    if (v.empty()) return;
    args.push_back(option);
    args.push_back(std::move(v));
}

// The option and the value unchanged, when the value is present and not empty.
void push_unchanged(std::vector<std::string>& args, const char* option, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    args.push_back(option);
    args.push_back(*value);
}

void push_attachments(std::vector<std::string>& args, const std::optional<std::vector<std::string>>& paths) {
    if (!paths) return;
    for (const auto& p : *paths) push_trimmed(args, "-A", p);
}

Result<std::string> run_composition(const AppRef& app, std::vector<std::string> args, const char* fallback) {
    const std::string program = cached_cli_path();
    const std::string display = display_plain(args);
    auto run = run_cli(app, ChildCommand{program, std::move(args), std::nullopt}, display, CallType::Sync);
    if (!run) return make_error(run.error());
    std::string text = trimmed(utf8_lossy(run->stdout_bytes));
    if (text.empty()) return std::string(fallback);
    return text;
}

}  // namespace

std::vector<std::string> build_send_args(const SendRequest& r) {
    std::vector<std::string> args;
    push_account(args, r.account);
    args.insert(args.end(), {"send", "-t", trimmed(r.to), "-s", trimmed(r.subject), "-b", r.body, "-y"});
    push_trimmed(args, "--cc", r.cc);
    push_trimmed(args, "--bcc", r.bcc);
    push_attachments(args, r.attachments);
    return args;
}

std::vector<std::string> build_reply_args(const ReplyRequest& r) {
    std::vector<std::string> args;
    push_account(args, r.account);
    args.insert(args.end(), {"reply", std::to_string(r.uid), "-b", r.body, "-y"});
    if (r.reply_all) args.push_back("--all");
    push_trimmed(args, "-t", r.to);
    push_trimmed(args, "--cc", r.cc);
    push_trimmed(args, "--bcc", r.bcc);
    push_trimmed(args, "-f", r.folder);
    push_attachments(args, r.attachments);
    return args;
}

std::vector<std::string> build_forward_args(const ForwardRequest& r) {
    std::vector<std::string> args;
    push_account(args, r.account);
    args.insert(args.end(), {"forward", std::to_string(r.uid), "-t", trimmed(r.to), "-y"});
    push_trimmed(args, "-s", r.subject);
    push_trimmed(args, "-b", r.body);
    push_trimmed(args, "--cc", r.cc);
    push_trimmed(args, "--bcc", r.bcc);
    push_trimmed(args, "-f", r.folder);
    if (r.no_attachments) args.push_back("--no-attachments");
    if (r.as_attachment) args.push_back("--as-attachment");
    return args;
}

Result<std::string> run_send(const AppRef& app, const SendRequest& request) {
    return run_composition(app, build_send_args(request), "Email sent successfully");
}

Result<std::string> run_reply(const AppRef& app, const ReplyRequest& request) {
    return run_composition(app, build_reply_args(request), "Reply sent successfully");
}

Result<std::string> run_forward(const AppRef& app, const ForwardRequest& request) {
    return run_composition(app, build_forward_args(request), "Email forwarded successfully");
}

Result<std::string> run_flag(const AppRef& app, std::uint32_t uid, const std::string& flag,
                             const std::optional<std::string>& folder, const std::optional<std::string>& account) {
    const std::string program = cached_cli_path();
    const std::string word = qel::base::ascii_lowered(flag);
    std::string option;
    if (word == "read") option = "--read";
    else if (word == "unread") option = "--unread";
    else if (word == "star") option = "--star";
    else if (word == "unstar") option = "--unstar";
    else return make_error(fmt::format("Invalid flag type: '{}'. Must be read, unread, star, or unstar", word));

    ChildCommand command{program, {}, std::nullopt};
    std::string display = "qel";
    add_account_option(command, display, account);
    command.args.insert(command.args.end(), {"flag", std::to_string(uid), "-y", option});
    display += fmt::format(" flag {} --{} -y", uid, flag);
    if (folder && !folder->empty()) {
        command.args.insert(command.args.end(), {"-f", *folder});
        display += " -f " + quote_display_arg(*folder);
    }
    auto run = run_cli(app, command, display, CallType::Async);
    if (!run) return make_error(run.error());
    return fmt::format("Flag {} applied to email {}", flag, uid);
}

Result<std::string> run_delete(const AppRef& app, std::uint32_t uid, const std::optional<std::string>& folder,
                               const std::optional<std::string>& account) {
    const std::string program = cached_cli_path();
    std::vector<std::string> args;
    push_account(args, account);
    args.insert(args.end(), {"delete", std::to_string(uid), "-y"});
    push_unchanged(args, "-f", folder);
    const std::string display = display_with_quoting(args);
    auto run = run_cli(app, ChildCommand{program, std::move(args), std::nullopt}, display, CallType::Sync);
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
