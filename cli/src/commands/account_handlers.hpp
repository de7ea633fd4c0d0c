#pragma once
// The handlers of the `account` subcommands behind run_account_command. Each receives its
// options with the switches already merged (the subcommand's own or the `account` command's
// --json; the subcommand's or the global --yes) and the context it prints and asks through.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "commands/account_context.hpp"
#include "commands/subcommands.hpp"
#include "config/config_file.hpp"

namespace qel::commands {

using config::AppConfig;

// run_account_command with an explicit context.
Status run_account_command_with(AccountContext& ctx, AppConfig& config,
                                const std::optional<AccountCommand>& command, bool default_flag, bool json,
                                bool yes);

Status run_account_show(AccountContext& ctx, const AppConfig& config, const std::string& name, bool show_password,
                        bool yes, bool json);

Status run_account_edit(AccountContext& ctx, AppConfig& config, const AccountCommand::Edit& options, bool yes,
                        bool json);

Status run_account_auth(AccountContext& ctx, const AppConfig& config, const std::string& name, bool status, bool json);

Status run_account_autodiscover(AccountContext& ctx, const std::string& email, bool json);

Status run_account_verify(AccountContext& ctx, const AppConfig& config, const AccountCommand::Verify& options,
                          bool json);

// `email` is the merged address (positional, else --email).
Status run_account_add(AccountContext& ctx, AppConfig& config, const AccountCommand::Add& options,
                       const std::optional<std::string>& email, bool json);

// The temporary account `account verify` builds for an address that is not configured.
Result<config::EmailConfig> build_adhoc_verify_account(AccountContext& ctx, const AccountCommand::Verify& options,
                                                       const std::optional<std::string>& password, bool json);

// "How this account's secret is obtained", as `account show` names it.
std::string auth_method_text(const config::EmailConfig& account);

}  // namespace qel::commands
