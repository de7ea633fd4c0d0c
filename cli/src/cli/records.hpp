/*
 * Plain data without methods, nested in up to three levels. ParsedCommandLine joins the global
 * options with one CliCommand, a variant whose active alternative tells which subcommand was
 * chosen. For `account` and `storage` that record holds a further optional command, itself a
 * variant with one struct per nested subcommand. An empty optional means that the user gave
 * nothing and no default applied, which keeps it apart from a given zero or empty text.
 * Combinations that make no sense can be stored, so whoever reads a record has to check them.
 */
#pragma once
// The typed records a parsed command line becomes: the global options and one record per
// subcommand, handed by start-up to the command's handler. They hold exactly what the user gave
// or the parser defaulted; no command-specific rule is applied here.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/value_sets.hpp"

namespace qel::cli {

// The five global options (`-a`, `-y`, `--debug`, `--debug-file`, `--timeout`). A subcommand
// argument with the id `yes` or `timeout` shares its value with these; the deepest level wins.
struct GlobalOptions {
    std::optional<std::string> account;
    bool yes = false;
    bool debug = false;
    std::optional<std::string> debug_file;
    // Optional, so that "not given" stays distinct from every number, zero included.
    std::optional<std::uint64_t> timeout;
};

// `qel account <subcommand>`.
struct AccountCommand {
    struct List {
        // The trailing underscore is needed because `default` is a C++ keyword.
        bool default_ = false;  // --default
        bool json = false;
    };
    struct Show {
        std::string account_name;
        bool show_password = false;
        bool yes = false;
        bool json = false;
    };
    // Only the name is always present; the other settings may be missing, and an empty optional
    // shows which ones.
    struct Add {
        std::string account_name;
        std::optional<std::string> email;
        // A second place for the address beside `email`. The record keeps both and does not choose
        // between them.
        std::optional<std::string> email_flag;
        std::optional<std::string> imap_host;
        // 16 bits hold exactly the port range, 0 to 65535; the parser's upper limit for ports has
        // to match.
        std::optional<std::uint16_t> imap_port;
        std::optional<std::string> smtp_host;
        std::optional<std::uint16_t> smtp_port;
        bool oauth2 = false;
        std::optional<std::string> client_id;
        std::optional<std::string> tenant_id;
        // The password can come from several sources, each with its own field from here to
        // `password_stdin`. Nothing in the struct makes them exclusive. Two of them are bools that
        // only name the source, so the password itself is not in the record in those cases.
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
    // Takes the same connection and password settings as Add, but even the target may be missing.
    // It has no `default_` or `no_verify`.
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
        // Three states, unlike the plain bool in Add and Verify: empty means the user did not
        // mention it, false means it was turned off explicitly. A plain bool would make every edit
        // look like a request to turn it off.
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
        std::string account_name;
        bool status = false;
        bool json = false;
    };
    // A default-built variant holds its first alternative, List. "No subcommand" is therefore
    // expressed by the empty optional in AccountOptions, not here.
    std::variant<List, Show, Add, Verify, Edit, Delete, SetDefault, Autodiscover, Auth> value;
};

// `qel storage <subcommand>`.
struct StorageCommand {
    struct Status {
        std::optional<std::string> folder;
        bool all_accounts = false;
        bool json = false;
    };
    // Selection fields and run-control fields (`dry_run`, `yes`) lie side by side; the struct
    // itself does not require a selection.
    struct PruneBodies {
        std::optional<std::string> folder;
        bool all_accounts = false;
        // Kept as the text the user typed; this record does not interpret it.
        std::optional<std::string> older_than;
        // Optional because 0 is a usable number: keeping none differs from not giving the option.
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
    std::variant<Status, PruneBodies, PurgeAll> value;
};

struct ListOptions {
    std::optional<std::string> folder;
    // 32 bits, like the U32 type in list_command(). The 10 applies to a record built in code; the
    // command line has its own default text.
    std::uint32_t number = 10;
    bool unread_only = false;
    bool json = false;
    bool offline = false;
    bool refresh = false;
};

struct ConversationsOptions {
    std::optional<std::string> participant;
    std::optional<std::string> folder;
    bool all_folders = false;
    // Both counts are 64 bits wide to match the U64 arguments of conversations_command();
    // narrowing them would cut off large values the parser accepts.
    std::uint64_t number = 10;
    std::uint64_t scan = 100;
    bool unread_only = false;
    bool starred_only = false;
    bool exclude_newsletters = false;
    bool newsletters_only = false;
    bool show_all = false;
    bool json = false;
    bool offline = false;
    bool refresh = false;
};

struct ReadOptions {
    // A starting value only, since the UID is a required argument. IMAP does not use 0 as a UID,
    // so an unfilled record matches no message.
    std::uint32_t uid = 0;
    std::optional<std::string> folder;
    bool raw = false;
    bool html = false;
    bool keep_tracking = false;
    bool save_attachments = false;
    std::vector<std::string> attachment;  // "--attachment" alone gives one empty text
    // Filled from `--dir`, whose id is `attachment_dir`.
    std::optional<std::string> attachment_dir;
    bool json = false;
    bool offline = false;
    bool refresh = false;
};

// Each filter is its own optional, and the filled ones are combined with AND. Dates and the size
// limit are still text here.
struct SearchOptions {
    std::optional<std::string> query;
    std::optional<std::string> folder;
    bool all_folders = false;
    bool include_spam = false;
    std::uint32_t number = 10;
    std::optional<std::string> participant;
    std::optional<std::string> sender;
    std::optional<std::string> recipient;
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    std::optional<std::string> content;
    bool unread = false;
    bool starred = false;
    std::optional<std::string> since;
    std::optional<std::string> before;
    std::optional<std::string> larger;
    bool json = false;
    bool offline = false;
};

struct SendersOptions {
    std::optional<std::string> folder;
    std::uint32_t number = 10;
    std::uint32_t scan = 100;
    SenderSort sort = SenderSort::Recent;
    // Changes how much is shown, not which emails count; `unread_only` in ListOptions is the
    // filter.
    bool show_unread = false;
    bool show_all = false;
    bool json = false;
    bool offline = false;
    bool refresh = false;
};

struct FoldersOptions {
    bool json = false;
    bool offline = false;
    bool refresh = false;
};

struct SyncOptions {
    // No default, unlike the counts in the records above, so the reader of the record can tell
    // that no limit was asked for.
    std::optional<std::uint32_t> number;
    bool fill_missing = false;
    std::optional<std::string> folder;
    bool all_folders = false;
    bool headers_only = false;
    bool refresh_flags = false;
    bool all_accounts = false;
    // Empty when no UID was given; otherwise it can hold several.
    std::vector<std::uint32_t> uid;
    bool json = false;
};

struct StorageOptions {
    // When empty, the three fields below belong to plain `qel storage`. The nested commands carry
    // fields with the same names, so the reader has to pick the right level.
    std::optional<StorageCommand> command;
    std::optional<std::string> folder;
    bool all_accounts = false;
    bool json = false;
};

// Every text is optional, so a record with nothing filled in is valid at this level.
struct SendOptions {
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    std::vector<std::string> attachments;
    std::optional<std::string> draft_file;
};

struct ReplyOptions {
    std::uint32_t uid = 0;
    std::optional<std::string> folder;
    bool all = false;
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    bool no_quote = false;
    std::vector<std::string> attachments;
};

// Three fields concern attachments: two flags and the list of files named by the user. They are
// stored independently of each other.
struct ForwardOptions {
    std::uint32_t uid = 0;
    std::optional<std::string> folder;
    std::optional<std::string> to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    bool no_quote = false;
    bool no_attachments = false;
    bool as_attachment = false;
    std::vector<std::string> attachments;
};

// Each direction has its own flag, because false means "not asked for": `read == false` is no
// request to mark the message unread. One bool per state could not express "leave it as it is".
struct FlagOptions {
    std::uint32_t uid = 0;
    std::optional<std::string> folder;
    bool read = false;
    bool unread = false;
    bool star = false;
    bool unstar = false;
};

struct DeleteOptions {
    std::uint32_t uid = 0;
    std::optional<std::string> folder;
};

struct AccountOptions {
    // When empty, `default_` and `json` below hold what was given to plain `qel account`; List has
    // its own pair.
    std::optional<AccountCommand> command;
    bool default_ = false;  // --default
    bool json = false;
};

// Empty, yet separate types are needed: the type alone tells the two commands apart in CliCommand.
struct WelcomeOptions {};
struct UpdateOptions {};

struct FeedbackOptions {
    // Both this and the message may be missing, so a bare `qel feedback` can still be represented.
    std::optional<FeedbackCategory> category;
    std::optional<std::string> message;
    bool no_sysinfo = false;
};

// One variant per subcommand, in dispatch order.
using CliCommand =
    std::variant<ListOptions, ConversationsOptions, ReadOptions, SearchOptions, SendersOptions,
                 FoldersOptions, SyncOptions, StorageOptions, SendOptions, ReplyOptions, ForwardOptions,
                 FlagOptions, DeleteOptions, AccountOptions, WelcomeOptions, UpdateOptions, FeedbackOptions>;

// A whole accepted command line: the global options and the subcommand's record, absent when no
// subcommand was given.
struct ParsedCommandLine {
    GlobalOptions globals;
    // The optional is needed because a default-built CliCommand would hold ListOptions and make a
    // missing subcommand look like `qel list`.
    std::optional<CliCommand> command;
};

}  // namespace qel::cli
