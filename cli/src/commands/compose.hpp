#pragma once
// Pieces of the compose core shared by send, reply and forward.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/send/send_message.hpp"

namespace qel::commands {

inline constexpr std::string_view kNoRecipient = "Error: At least one recipient (To, Cc, or Bcc) must be specified";
// With --yes nothing is asked: a body that has no default must be on the command line.
inline constexpr std::string_view kNoBodyWithYes =
    "Error: The body must be given with -b/--body (or on standard input) when -y/--yes asks nothing";

// "{username}" when it equals the account name, the name when the username is empty, else
// "{username} ({name})".
std::string sender_label(std::string_view username, std::string_view account_name);

using mail::send::recipient_summary;

// Appends `path` unless the same text is already in the list.
void add_attachment(std::vector<std::string>& list, const std::string& path);

// Whether standard input is a terminal (the compose questions are asked only then).
bool stdin_is_terminal();

// All of standard input as text, through the process-wide reader; trimmed at both ends.
Result<std::string> read_piped_text();

// The defaults the compose questions offer; an absent one is not shown.
struct ComposeDefaults {
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::optional<std::string> subject;
};

// What the compose questions got: Cc and Bcc are absent when left empty.
struct ComposeAnswers {
    std::string to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::string subject;
    std::string body;
};

// The questions of a reply or forward on a terminal: "Composing <what> (press Enter to accept
// default values in brackets):", then To, Cc, Bcc and Subject; answers without any recipient are
// refused; then the editor opens on `editor_text`. None when the body comes back empty, after
// "Aborted: Email body is empty.".
Result<std::optional<ComposeAnswers>> ask_compose_answers(std::string_view what, const ComposeDefaults& defaults,
                                                          const std::optional<std::string>& editor_text);

// Writes to standard output and flushes.
void print_out(std::string_view text);

// The subject with the prefix ("Re:", "Fwd:") unless it already starts with it (any case).
std::string prefix_subject(std::string_view subject, std::string_view prefix);

// How free text becomes a token of a file name: ASCII letters and digits are kept (lower-cased
// with `lower_ascii`), '-' with `keep_hyphen`, letters and digits of other scripts are kept, and
// every other character becomes '_'.
struct NameTokenRules {
    bool lower_ascii = false;
    bool keep_hyphen = true;
};
// A forwarded message's .eml name keeps case and '-'; a draft's name key lowers and drops '-'.
std::string sanitize_name_token(std::string_view text, NameTokenRules rules = {});

}  // namespace qel::commands
