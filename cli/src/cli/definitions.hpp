#pragma once
// The whole command tree of qel: the root with its global options and the 17 subcommands.

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_def.hpp"

namespace qel::cli {

// The root command `qel` with its global options, subcommands, version texts and help template.
CommandDef build_cli();
// The same root without its subcommands.
CommandDef build_root();

// Appends the 17 subcommands to the root, in dispatch order.
CommandDef& add_subcommands(CommandDef& root);
// The one subcommand with this name or hidden alias; none for another word.
std::optional<CommandDef> build_subcommand(const std::string& name_or_alias);

// The subcommands, one builder per command.
CommandDef list_command();
CommandDef conversations_command();
CommandDef read_command();
CommandDef search_command();
CommandDef senders_command();
CommandDef folders_command();
CommandDef sync_command();
CommandDef storage_command();
CommandDef flag_command();
CommandDef delete_command();
CommandDef send_command();
CommandDef reply_command();
CommandDef forward_command();
CommandDef account_command();
CommandDef welcome_command();
CommandDef update_command();
CommandDef feedback_command();

// The nested subcommands of `account` (list ... auth) and of `storage` (status, prune-bodies,
// purge-all), appended in their order.
CommandDef add_account_subcommands(CommandDef account);
CommandDef add_storage_subcommands(CommandDef storage);

// Exact names only: the parser reports an accepted alias by its name.
bool is_account_subcommand_name(std::string_view name);
bool is_storage_subcommand_name(std::string_view name);

// Example addresses and hosts used in help texts.
namespace examples {
inline constexpr const char* address = "alice@example.com";
inline constexpr const char* recipient = "bob@example.com";
inline constexpr const char* imap_host = "imap.example.com";
inline constexpr const char* smtp_host = "smtp.example.com";
}  // namespace examples

}  // namespace qel::cli
