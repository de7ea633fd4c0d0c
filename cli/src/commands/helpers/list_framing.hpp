#pragma once
// The lines that frame the reading commands' human output (account, folder, filter and sort
// lines, the summary, section header and footer) and the error text of a failed message lookup.
// Each takes the colour decision and returns the text, for callers that collect output. Names
// from outside (folders, accounts, senders) are shown with control characters replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::commands {

// The store's badge (MailStore::badge) as headers show it: " [<badge>]", nothing without one.
std::string badge_marker(std::string_view badge);

// "Account: <name> (<address>)" with the " [<badge> MODE]" and " (default)" markers; no line end.
std::string account_line_text(bool color, std::string_view name, std::string_view address, std::string_view badge,
                              bool is_default);

// The folder line, then the filter and sort lines when given; every line ends with a line end.
std::string list_filters_text(bool color, std::string_view folder, bool is_default_folder,
                              const std::optional<std::string>& sender_pattern,
                              const std::optional<std::string>& sort_description);

// Without colour "Showing: <summary>"; with colour only a "scanned" sentence, in grey. Then an
// empty line. Every line ends with a line end.
std::string showing_line_text(bool color, std::string_view summary);

// "╭─ <title> (<account>)[ [<badge>]] · <detail>[ · <detail>]", grey with colour; no line end.
std::string section_header_text(bool color, std::string_view title, std::string_view account_name,
                                std::string_view badge, std::string_view detail,
                                const std::optional<std::string>& second_detail);

// "╰─ <text>", grey with colour; no line end.
std::string footer_text(bool color, std::string_view text);

// A section header or footer on a terminal `width` columns wide: wrapped at blanks, its further
// lines under the text after "╭─ " or "╰─ ".
std::string fit_framing_line(std::string_view line, unsigned width);

// The hint on the options that pick another folder or account (empty when both were given).
std::string not_found_hint(bool folder_given, bool account_absent);

// The error text of a failed lookup of one message: a "not found" error becomes the standard
// message with UID, account and folder; any other error keeps its wording. The context, when not
// empty, comes first with ": "; the hint follows when the message was not found (on the server,
// or offline in the cache), never after a connection failure.
std::string explain_not_found(std::string_view context, std::string_view error, uint32_t uid,
                              std::string_view account_name, std::string_view folder, bool folder_given,
                              bool account_absent);

}  // namespace qel::commands
