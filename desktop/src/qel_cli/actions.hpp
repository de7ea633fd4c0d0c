// Sending, replying, forwarding, flagging and deleting: one qel run each, with -y so that qel
// asks nothing, every value passed as an argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_cli/app_handle.hpp"
#include "qel_cli/command_line.hpp"
#include "qel_cli/result.hpp"

namespace nuvra::qel_cli {

struct SendRequest {
    std::string to;
    std::string subject;
    std::string body;
    std::optional<std::string> account;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::optional<std::vector<std::string>> attachments;
};

struct ReplyRequest {
    std::uint32_t uid = 0;
    std::string body;
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    bool reply_all = false;
    std::optional<std::string> folder;
    std::optional<std::string> account;
    std::optional<std::vector<std::string>> attachments;
};

struct ForwardRequest {
    std::uint32_t uid = 0;
    std::string to;
    std::optional<std::string> body;
    std::optional<std::string> subject;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::optional<std::string> folder;
    std::optional<std::string> account;
    bool no_attachments = false;
    bool as_attachment = false;
};

// The command lines: addresses, subjects and bodies as masked free text, folders and attachment
// paths as "--name=value".
CommandLine build_send_args(const SendRequest& request);
CommandLine build_reply_args(const ReplyRequest& request);
CommandLine build_forward_args(const ForwardRequest& request);

// A message that went out: qel's text (or the default text when it printed none) and what qel
// warned about on standard error while it still succeeded (a copy that could not be filed in the
// Sent folder and where it was kept instead, a notice about the message replied to), trimmed and
// without terminal escape sequences; empty when it said nothing. A warning is never dropped: the
// user has to learn that the message went out but something around it did not.
struct SentMessage {
    std::string message;
    std::string warning;
    // The names of the drafts qel kept when this message failed to go out before, removed now.
    std::vector<std::string> removed_drafts;
};

// The IPC reply of send_email, reply_email and forward_email: the text alone, as it always was,
// when there is no warning and no draft was removed; otherwise {"message": "<text>", "warning":
// "<qel's warning>", "removed_drafts": ["draft_re_x.toml"]}, each of the last two only when there
// is one.
std::string encode_sent_message(const SentMessage& sent);

// A run that fails leaves qel's draft of the message (draft_*.toml in qel's data directory, named
// on its output); the next run that sends the same message removes that file, and only it.
Result<SentMessage> run_send(const AppRef& app, const SendRequest& request);
Result<SentMessage> run_reply(const AppRef& app, const ReplyRequest& request);
Result<SentMessage> run_forward(const AppRef& app, const ForwardRequest& request);
Result<std::string> run_flag(const AppRef& app, std::uint32_t uid, const std::string& flag,
                             const std::optional<std::string>& folder, const std::optional<std::string>& account);
Result<std::string> run_delete(const AppRef& app, std::uint32_t uid, const std::optional<std::string>& folder,
                               const std::optional<std::string>& account);

// The platform's open-file dialog, implemented by the GUI layer: several files may be chosen, and
// nothing but the title is set. Returns nothing when the user cancels.
class FileDialog {
public:
    virtual ~FileDialog() = default;
    virtual std::optional<std::vector<std::string>> pick_files(const std::optional<std::string>& title) = 0;
};

// The files chosen for a new message, as text; a cancelled dialog gives an empty list.
std::vector<std::string> pick_files_dialog(FileDialog& dialog, const std::optional<std::string>& title);

}  // namespace nuvra::qel_cli
