#pragma once
// Draft files: a message the user declined to send, kept as a commented TOML file in the data
// directory, to edit in any editor and send later with `qel send -a <account> -d <file>`.
// Drafts hold mail, so they are private: 0600 files in a 0700 directory, written whole (a temp
// file, flushed to disk, then linked under a free name, so an existing draft is never replaced).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace qel::commands {

// A `to`, `cc` or `bcc` value: one text of comma-separated addresses, or a list of addresses.
using RecipientField = std::variant<std::string, std::vector<std::string>>;

struct DraftFile {
    std::optional<std::string> account;
    std::optional<RecipientField> to;
    std::optional<RecipientField> cc;
    std::optional<RecipientField> bcc;
    std::optional<std::string> subject;
    std::optional<std::vector<std::string>> attachments;
    std::optional<std::string> body;
    // The message a reply answers, so that the draft sent later is still a reply. Drafts of
    // other messages, and those written before these keys existed, have neither.
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;
};

// What a draft keeps beyond the fields of the form.
struct DraftExtras {
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;
    // Attachments that live only while the command runs (a forward's copies of the original's
    // files): they are copied into a private folder beside the draft ("<draft name>_files"),
    // which the draft then names.
    std::vector<std::string> transient_attachments;
};

// The addresses of a field: the entries of an address list (split where RFC 5322 separates
// them) or the list's items, trimmed, empty ones dropped.
std::vector<std::string> recipient_addresses(const RecipientField& field);
// The addresses joined with ", " (possibly empty).
std::string join_recipient_field(const RecipientField& field);

// The name key of a draft from its subject, else its To, else "draft".
std::string draft_name_key(std::string_view subject, std::string_view to);

// The whole text of a draft file; the threading keys follow the attachments when `extras` has them.
std::string render_draft_file(std::string_view account, std::string_view to, std::string_view cc,
                              std::string_view bcc, std::string_view subject,
                              const std::vector<std::string>& absolute_attachments, std::string_view body,
                              const DraftExtras& extras = {});

// Writes a new draft under the first free name in `directory` (the data directory when absent,
// else "."), with the transient attachments copied beside it; returns its path or
// "Failed to save draft to {}: {}".
Result<std::filesystem::path> write_draft_file(std::string_view account, std::string_view to,
                                               const std::optional<std::string>& cc,
                                               const std::optional<std::string>& bcc, std::string_view subject,
                                               const std::vector<std::string>& attachments, std::string_view body,
                                               const std::optional<std::filesystem::path>& directory = std::nullopt,
                                               const DraftExtras& extras = {});

// The folder that holds the copied attachments of the draft at `draft_path`.
std::filesystem::path draft_files_folder(const std::filesystem::path& draft_path);

// "Failed to read draft file '{}': {}" or "Failed to parse draft TOML in '{}': {}" on failure.
Result<DraftFile> load_draft_file(const std::string& path);

}  // namespace qel::commands
