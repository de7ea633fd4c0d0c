#pragma once
// The welcome text: what qel is, its commands, and a tutorial over the demo mailbox, with its
// commands in colour where colour is allowed (none under NO_COLOR, in a pipe or with --json). The
// demo form names the configuration file; the normal form names the account.

#include <filesystem>
#include <string>
#include <string_view>

namespace qel::cli {

// The example addresses of the account-add commands (the first one also in the tutorial).
inline constexpr std::string_view welcome_example_address = "you@example.com";
inline constexpr std::string_view welcome_second_example_address = "you@work.example.com";

// The whole text, every line ended by a line feed; styled when `color`.
std::string welcome_text(bool demo_form, std::string_view account_name, const std::filesystem::path& config_path,
                         bool color = true);

// Writes welcome_text to standard output, styled when colour is enabled and, on a terminal,
// wrapped to its width; never fails.
void print_welcome(bool demo_form, std::string_view account_name, const std::filesystem::path& config_path);

}  // namespace qel::cli
