// `qel account`: routes each subcommand to its handler after merging the switches it shares
// with the `account` command and the global options, and runs the three small ones itself
// (list, set-default, delete).

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/account_handlers.hpp"
#include "commands/account_list.hpp"
#include "commands/handlers.hpp"
#include "config/accounts.hpp"

namespace qel::commands {

namespace {

using Cmd = AccountCommand;

// The configuration is changed before anything is printed. A failure from
// config::set_default_account is handed back as it came, so the "updated" line appears after a
// successful change and at no other time.
Status set_default(AccountContext& ctx, AppConfig& config, const Cmd::SetDefault& options, bool json) {
    if (auto set = config::set_default_account(config, options.account_name); !set) return set;
    if (json) {
        nlohmann::ordered_json line;
        line["status"] = "updated";
        line["default_account"] = options.account_name;
        print_json_line(ctx, line);
    } else {
        print_line(ctx, fmt::format("Default account set to '{}'.", options.account_name));
    }
    return {};
}

// An unknown name ends in an error before the question is asked, so nobody confirms a deletion
// that cannot happen. The result is printed last, once config::delete_account_from_config has
// succeeded.
Status delete_account(AccountContext& ctx, AppConfig& config, const Cmd::Delete& options, bool yes, bool json) {
    // This refers into the options, not to the key inside config.accounts, so it can still be used
    // in the messages after the entry has been removed.
    const std::string& name = options.account_name;
    if (!config.accounts.contains(name)) return make_error(fmt::format("Account '{}' not found in configuration.", name));
    // An empty optional means go on. A value is the command's final status and is returned
    // unchanged: after a "no" it is success, with the account still in place.
    if (auto stop = unless_confirmed(ctx, fmt::format("Are you sure you want to delete account '{}'? [y/N]: ", name), yes)) return *stop;
    if (auto removed = config::delete_account_from_config(config, name); !removed) return removed;
    if (json) {
        nlohmann::ordered_json line;
        line["status"] = "deleted";
        line["account"] = name;
        print_json_line(ctx, line);
    } else {
        print_line(ctx, fmt::format("Account '{}' deleted successfully.", name));
    }
    return {};
}

// The account a subcommand that may name none acts on: the one named (start-up puts the global
// -a there), else the default account.
const std::string& named_or_default(const AppConfig& config, const std::string& named) {
    // Both operands are lvalues of the same type, so this returns a reference without a copy, and
    // the result lives as long as config or the argument does. An empty default_account is passed
    // on empty, leaving the handler to deal with it.
    return named.empty() ? config.default_account : named;
}

}  // namespace

Status run_account_command_with(AccountContext& ctx, AppConfig& config, const std::optional<Cmd>& command,
                                bool default_flag, bool json, bool yes) {
    // Plain `qel account` behaves as `qel account list`, with the command's own --default and
    // --json.
    if (!command) return run_account_list_command(config, default_flag, json);
    // The lambda is instantiated once per subcommand type, and `if constexpr` discards the other
    // branches, so each branch may use fields that just its own options have. The fixed return
    // type keeps the instantiations uniform, as std::visit requires.
    return std::visit(
        [&](const auto& o) -> Status {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Cmd::List>) {
                return run_account_list_command(config, o.default_ || default_flag, o.json || json);
            } else if constexpr (std::is_same_v<T, Cmd::Show>) {
                return run_account_show(ctx, config, named_or_default(config, o.account_name), o.show_password,
                                        o.yes || yes, o.json || json);
            } else if constexpr (std::is_same_v<T, Cmd::Add>) {
                return run_account_add(ctx, config, o, o.email ? o.email : o.email_flag, o.json || json);
            } else if constexpr (std::is_same_v<T, Cmd::Verify>) {
                return run_account_verify(ctx, config, o, o.json || json);
            } else if constexpr (std::is_same_v<T, Cmd::Edit>) {
                return run_account_edit(ctx, config, o, o.yes || yes, o.json || json);
            } else if constexpr (std::is_same_v<T, Cmd::Delete>) {
                return delete_account(ctx, config, o, o.yes || yes, o.json || json);
            } else if constexpr (std::is_same_v<T, Cmd::SetDefault>) {
                return set_default(ctx, config, o, o.json || json);
            } else if constexpr (std::is_same_v<T, Cmd::Autodiscover>) {
                return run_account_autodiscover(ctx, o.email, o.json || json);
            } else {
                // Because the condition depends on T, a subcommand type added to the variant
                // without a branch of its own stops the build here instead of being run as a
                // sign-in.
                static_assert(std::is_same_v<T, Cmd::Auth>);
                return run_account_auth(ctx, config, named_or_default(config, o.account_name), o.status, o.json || json);
            }
        },
        command->value);
}

Status run_account_command(AppConfig& config, const std::optional<AccountCommand>& command, bool default_flag,
                           bool json, bool yes) {
    // The context is a local that outlives the call below, so handlers may keep references to it
    // while they run but not after they return.
    AccountContext ctx = standard_account_context();
    return run_account_command_with(ctx, config, command, default_flag, json, yes);
}

}  // namespace qel::commands
