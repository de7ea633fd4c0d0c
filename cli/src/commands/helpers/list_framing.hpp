#pragma once
// The lines that frame the reading commands' human output (account, folder, filter and sort
// lines, the summary, section header and footer) and the error text of a failed message lookup.
// The print_ forms decide colour with color_enabled at each call and write to standard output;
// the _text forms take the colour flag and return the text, for callers that collect output.
// Names from outside (folders, accounts, senders) are shown with control characters replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::commands {

// "Account: <name> (<address>)" with " [DEMO MODE]" and " (default)" markers; no line end.
std::string account_line_text(bool color, std::string_view name, std::string_view address, bool demo,
                              bool is_default);
void print_account_line(std::string_view name, std::string_view address, bool demo, bool is_default);

// The folder line, then the filter and sort lines when given; every line ends with a line end.
std::string list_filters_text(bool color, std::string_view folder, bool is_default_folder,
                              const std::optional<std::string>& sender_pattern,
                              const std::optional<std::string>& sort_description);
void print_list_filters(std::string_view folder, bool is_default_folder, const std::optional<std::string>& sender_pattern,
                        const std::optional<std::string>& sort_description);

// Without colour "Showing: <summary>"; with colour only a "scanned" sentence, in grey. Then an
// empty line. Every line ends with a line end.
std::string showing_line_text(bool color, std::string_view summary);
void print_showing_line(std::string_view summary);

// "╭─ <title> (<account>)[ [DEMO]] · <detail>[ · <detail>]", grey with colour; no line end.
std::string section_header_text(bool color, std::string_view title, std::string_view account_name, bool demo,
                                std::string_view detail, const std::optional<std::string>& second_detail);
std::string format_section_header(std::string_view title, std::string_view account_name, bool demo,
                                  std::string_view detail, const std::optional<std::string>& second_detail);

// "╰─ <text>", grey with colour; no line end.
std::string footer_text(bool color, std::string_view text);
std::string format_footer(std::string_view text);
void print_footer(std::string_view text);

// The hint on the options that pick another folder or account (empty when both were given).
std::string not_found_hint(bool folder_given, bool account_absent);

// The error text of a failed lookup of one message: a "not found" error becomes the standard
// message with UID, account and folder; any other error keeps its wording. The context, when not
// empty, comes first with ": "; the hint always follows.
std::string explain_not_found(std::string_view context, std::string_view error, uint32_t uid,
                              std::string_view account_name, std::string_view folder, bool folder_given,
                              bool account_absent);

}  // namespace qel::commands
