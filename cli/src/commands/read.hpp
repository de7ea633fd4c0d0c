#pragma once
// `qel read`: one message as text through the pager, its raw bytes, its JSON record, a listing
// of its attachments, or its attachments saved to disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/message_records.hpp"

namespace qel::commands {

Status run_read_command(uint32_t uid, const std::optional<std::string>& folder, bool raw, bool html,
                        bool keep_tracking, bool save_attachments, const std::vector<std::string>& attachment_selectors,
                        const std::optional<std::string>& attachment_dir, bool json, bool demo,
                        const config::EmailConfig& config, bool several_accounts, bool offline, bool refresh,
                        bool yes);

// "1023 B", "1.5 KB", "2.0 MB", "1.0 GB".
std::string format_attachment_size(uint64_t size);
// "[{index}] {filename} ({size})", index counted from 1.
std::string format_attachment_label(size_t index, const mail::MessageAttachment& attachment);
// The same with two leading blanks.
std::string format_attachment_line(size_t index, const mail::MessageAttachment& attachment);
// Every attachment's line, joined by line feeds.
std::string describe_available_attachments(const mail::MessageDetail& message);

// The attachments the selectors name (indexes from 1, or file names ignoring ASCII case), in
// order of first choice, each once; all of them when no selector is non-blank.
Result<std::vector<size_t>> choose_attachments(const mail::MessageDetail& message, uint32_t uid,
                                               const std::vector<std::string>& selectors);

// The file name an attachment is saved under: the last component of its name (split at '/'
// and '\'), without control characters; "attachment_{index}" for an empty, "." or ".." name.
std::string attachment_file_name(std::string_view filename, size_t index);

// The text view: header lines, a rule of 80 hyphens, the body (its links styled when colour
// is on). With a terminal width (not 0) long lines are broken at word boundaries to fit it:
// header lines under their values, body lines keeping their quote marks; the rule is no wider
// than the terminal.
std::string render_message_text(const mail::MessageDetail& message, bool html, bool color, unsigned wrap_width = 0);

}  // namespace qel::commands
