/*
 * Plain value types that carry parsed command-line choices from the parser to the handlers. Each
 * command struct wraps a std::variant whose active alternative tells which subcommand was asked
 * for, so a handler can dispatch on a type instead of a string. There is no logic here: nothing
 * checks that options fit together or that a required name is filled in. An optional field keeps
 * "not given" apart from a given value, while a plain bool is false until something sets it.
 */
#pragma once
// The subcommands of `qel account` and `qel storage` as their handlers take them: exactly what
// the user gave or the parser defaulted.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qel::commands {

// `qel account <subcommand>`.
struct AccountCommand {
    struct List {
        bool default_ = false;  // --default
        bool json = false;
    };
    struct Show {
        std::string account_name;  // empty: the global -a account, else the default one
        bool show_password = false;
        bool yes = false;
        bool json = false;
    };
    struct Add {
        std::string account_name;
        std::optional<std::string> email;
        // Held apart from email, so both can be set at once; the struct itself does not settle
        // which one counts.
        std::optional<std::string> email_flag;
        std::optional<std::string> imap_host;
        std::optional<std::uint16_t> imap_port;
        std::optional<std::string> smtp_host;
        std::optional<std::uint16_t> smtp_port;
        bool oauth2 = false;
        std::optional<std::string> client_id;
        std::optional<std::string> tenant_id;
        std::optional<std::string> password;
        std::optional<std::string> password_plain;
        bool password_env_var = false;
        std::optional<std::string> password_cmd;
        bool password_stdin = false;  // the password comes on standard input
        bool default_ = false;  // --default
        bool no_verify = false;
        std::optional<std::uint64_t> timeout;
        bool json = false;
    };
    struct Verify {
        std::optional<std::string> target;
        std::optional<std::string> email;
        std::optional<std::string> imap_host;
        std::optional<std::uint16_t> imap_port;
        std::optional<std::string> smtp_host;
        std::optional<std::uint16_t> smtp_port;
        bool oauth2 = false;
        std::optional<std::string> client_id;
        std::optional<std::string> tenant_id;
        std::optional<std::string> password;
        std::optional<std::string> password_plain;
        bool password_env_var = false;
        std::optional<std::string> password_cmd;
        bool password_stdin = false;
        std::optional<std::uint64_t> timeout;
        bool json = false;
    };
    struct Edit {
        std::string account_name;
        std::optional<std::string> email;
        std::optional<std::string> imap_host;
        std::optional<std::uint16_t> imap_port;
        std::optional<std::string> smtp_host;
        std::optional<std::uint16_t> smtp_port;
        // Three states: not given, true and false. The plain bool of Add and Verify cannot tell an
        // explicit false from an absent option, which matters when existing settings are being
        // changed.
        std::optional<bool> oauth2;
        std::optional<std::string> client_id;
        std::optional<std::string> tenant_id;
        std::optional<std::string> password;
        std::optional<std::string> password_plain;
        bool password_env_var = false;
        std::optional<std::string> password_cmd;
        bool password_stdin = false;
        bool no_verify = false;
        std::optional<std::uint64_t> timeout;
        bool yes = false;
        bool json = false;
    };
    struct Delete {
        std::string account_name;
        bool yes = false;
        bool json = false;
    };
    struct SetDefault {
        std::string account_name;
        bool json = false;
    };
    struct Autodiscover {
        std::string email;
        bool json = false;
    };
    struct Auth {
        std::string account_name;  // empty: the global -a account, else the default one
        bool status = false;
        bool json = false;
    };
    // A default-constructed command holds List, the first alternative, so the order here has
    // meaning. A std::visit must accept every alternative, so a type added here has to be handled
    // by each visitor before it compiles.
    std::variant<List, Show, Add, Verify, Edit, Delete, SetDefault, Autodiscover, Auth> value;
};

// `qel storage <subcommand>`.
struct StorageCommand {
    struct Status {
        std::optional<std::string> folder;
        bool all_accounts = false;
        bool json = false;
    };
    struct PruneBodies {
        std::optional<std::string> folder;
        bool all_accounts = false;
        // Kept as the text given; its form is not checked at this point.
        std::optional<std::string> older_than;
        // An explicit 0 stays distinct from no limit having been given.
        std::optional<std::uint64_t> keep_latest;
        bool include_unread = false;
        bool orphans_only = false;
        bool all = false;
        bool dry_run = false;
        bool yes = false;
        bool json = false;
    };
    struct PurgeAll {
        std::optional<std::string> folder;
        bool all_accounts = false;
        bool include_orphans = false;
        bool yes = false;
        bool json = false;
    };
    // Default construction gives Status; moving another type to the front would change what an
    // unset command means.
    std::variant<Status, PruneBodies, PurgeAll> value;
};

}  // namespace qel::commands
