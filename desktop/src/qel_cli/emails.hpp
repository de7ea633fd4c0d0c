// Opening a message (cache first, then the server), its raw source, and saving its attachments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_cli/app_handle.hpp"
#include "qel_cli/child_process.hpp"
#include "qel_cli/command_line.hpp"
#include "qel_cli/json_reader.hpp"
#include "qel_cli/json_writer.hpp"
#include "qel_cli/result.hpp"

namespace nuvra::qel_cli {

struct AttachmentItem {
    std::string filename;
    std::string mime_type;
    std::uint64_t size = 0;
};

struct EmailDetail {
    std::string subject;
    std::string sender;
    std::string sender_email;
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::optional<std::string> date;
    std::int64_t timestamp = 0;
    std::string body;
    // "text/html" or "text/plain", as qel names the body's kind; none from a qel that does not.
    std::optional<std::string> body_type;
    std::optional<std::string> message_id;
    std::optional<std::string> references;
    std::optional<std::string> reply_to;
    std::optional<std::string> list_unsubscribe;
    bool is_newsletter = false;
    std::vector<AttachmentItem> attachments;
    // Where qel read it ("server" or "cache") and the failure for which the cache stood in (its
    // JSON object), when qel said so; written only then.
    std::optional<std::string> source;
    std::optional<std::string> fallback;
};

Status read_email_detail(JsonReader& reader, EmailDetail& out);
Result<EmailDetail> read_email_detail_text(std::string_view text);
OrderedJson to_json(const EmailDetail& detail);
std::string encode_email_detail_reply(EmailDetail detail);

CommandLine build_read_args(const std::optional<std::string>& account, std::uint32_t uid, bool html,
                            const std::optional<std::string>& folder, bool offline);

Result<EmailDetail> run_get_email(const AppRef& app, std::uint32_t uid, const std::optional<std::string>& folder,
                                  std::optional<bool> html, const std::optional<std::string>& account);
void run_background_flag(AppRef app, std::uint32_t uid, std::string flag, std::optional<std::string> folder,
                         std::optional<std::string> account);
Result<std::string> run_get_email_raw(const AppRef& app, std::uint32_t uid, const std::optional<std::string>& folder,
                                      const std::optional<std::string>& account);

struct SaveAttachmentResult {
    bool success = true;
    std::string destination_dir;
    std::optional<std::string> target;
    std::string message;
    // The names the files were saved under in destination_dir, as qel reported them: a file
    // already there is kept, and the new one is saved beside it as "name (1).ext".
    std::vector<std::string> saved_files;
};

// The names of the files that qel's output says it saved in `directory` ("Saved attachment
// '<name>' (<size>) to '<directory>/<file>'" and its forms for a renamed or replaced file).
std::vector<std::string> saved_file_names(std::string_view output, std::string_view directory);

CommandLine build_save_attachments_args(const std::optional<std::string>& account, std::uint32_t uid,
                                        const std::optional<std::string>& target, const std::string& directory,
                                        const std::optional<std::string>& folder, bool offline);
// The user's download directory, as `xdg-user-dir DOWNLOAD` names it: XDG_DOWNLOAD_DIR from
// user-dirs.dirs in $XDG_CONFIG_HOME (or ~/.config), else from the environment; "$HOME/..."
// values are read against the home directory. When it is not set, ~/Downloads (the caller
// creates it). Without any home directory, the working directory.
std::string resolve_download_dir();
Result<SaveAttachmentResult> run_save_attachments(const AppRef& app, std::uint32_t uid,
                                                  const std::optional<std::string>& target,
                                                  const std::optional<std::string>& folder,
                                                  const std::optional<std::string>& destination_dir,
                                                  const std::optional<std::string>& account);
std::string encode_save_attachment_reply(SaveAttachmentResult result);

}  // namespace nuvra::qel_cli
