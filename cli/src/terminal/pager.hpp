#pragma once
// Long output on an interactive terminal goes through a pager (QEL_PAGER, PAGER, or
// "less -FRX"); everything else is written directly. Help texts get a "COMMAND:" header.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::terminal {

// Pages the bytes when standard output is an interactive terminal and they take 25 rows or
// more; otherwise, or when the pager cannot start or quits before reading everything, writes
// them directly. Reports only an error of the direct write.
Status try_page_output(std::string_view bytes);

// The same, ignoring every error: a closed standard output ends the output silently.
void page_output(std::string_view bytes);

// The rows the output takes for the paging decision: per line (split at LF, CR LF counted as
// one line end) its characters divided by 80, rounded up, an empty line one row.
size_t count_output_rows(std::string_view bytes);

// The pager's argument vector from the two settings, or none when paging is switched off
// ("off", "none" or "false" exactly). No setting, or a blank one, gives "less -FRX".
std::optional<std::vector<std::string>> pager_command(const std::optional<std::string>& qel_pager,
                                                      const std::optional<std::string>& pager);

// Puts "COMMAND: <words of the usage line>" and a blank line in front of a help text, bold on
// an interactive terminal without NO_COLOR; a text that has a header, or has no usage line with
// a command, is returned unchanged.
std::string add_command_header(std::string_view help);
std::string add_command_header(std::string_view help, bool bold);

}  // namespace qel::terminal
