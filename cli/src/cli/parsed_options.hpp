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
#include "commands/subcommands.hpp"

namespace qel::cli {

// The five global options (`-a`, `-y`, `--debug`, `--debug-file`, `--timeout`). A subcommand
// argument with the id `yes` or `timeout` shares its value with these; the deepest level wins.
struct GlobalOptions {
    std::optional<std::string> account;
    bool yes = false;
    bool debug = false;
    std::optional<std::string> debug_file;
    std::optional<std::uint64_t> timeout;
};

// The subcommands of `account` and `storage`, as their handlers define them.
using commands::AccountCommand;
using commands::StorageCommand;

struct ListOptions {
    std::optional<std::string> folder;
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
    std::uint32_t uid = 0;
    std::optional<std::string> folder;
    bool raw = false;
    bool html = false;
    bool keep_tracking = false;
    bool save_attachments = false;
    std::vector<std::string> attachment;  // "--attachment" alone gives one empty text
    std::optional<std::string> attachment_dir;
    bool json = false;
    bool offline = false;
    bool refresh = false;
};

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
    std::optional<std::uint32_t> number;
    bool fill_missing = false;
    std::optional<std::string> folder;
    bool all_folders = false;
    bool headers_only = false;
    bool refresh_flags = false;
    bool all_accounts = false;
    std::vector<std::uint32_t> uid;
    bool json = false;
};

struct StorageOptions {
    std::optional<StorageCommand> command;
    std::optional<std::string> folder;
    bool all_accounts = false;
    bool json = false;
};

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
    std::optional<AccountCommand> command;
    bool default_ = false;  // --default
    bool json = false;
};

struct WelcomeOptions {};
struct UpdateOptions {};

struct FeedbackOptions {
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
    std::optional<CliCommand> command;
};

}  // namespace qel::cli
