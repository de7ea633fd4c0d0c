// sync, storage (with its nested subcommands), flag and delete.

#include <string>

#include "cli/definitions.hpp"

namespace qel::cli {
namespace {

// Defines the command lines of `sync`, `storage`, `flag` and `delete`: their options, conflicts,
// aliases and help texts, but none of their work. Each builder fills a fresh CommandDef and
// returns it; storage_command also passes its own through add_storage_subcommands, which attaches
// the nested commands. Small helpers keep the options that several commands share, such as the
// folder and the UID, the same everywhere. Conflict lists spell an option with underscores where
// its long name has hyphens, so renaming an option means changing the lists that mention it too.
ArgDef folder_option(const char* help) { return with_hyphen_values(single("folder", 'f', "FOLDER", help)); }

// IMAP defines a UID as an unsigned 32-bit number, hence U32. Used by `flag` and `delete`, which
// act on a single message; `sync` has a repeatable --uid option instead.
ArgDef uid_positional() { return positional("UID", true, "", ValueType::U32); }

// `--all-accounts` cannot be combined with the global `--account` given at the same level.
ArgDef all_accounts_flag(const char* help) { return with_conflicts(flag("all-accounts", 0, help), {"account"}); }

}  // namespace

// The options fall into modes: the plain window of latest mail, --fill-missing, --refresh-flags
// and --uid. The conflict lists keep the last three apart from one another, while modifiers such
// as --headers-only may join some of them. A new mode has to be added to the lists of those it
// excludes.
CommandDef sync_command() {
    CommandDef cmd;
    cmd.name = "sync";
    cmd.hidden_aliases = {"pull", "synchronize"};
    cmd.about = "Fetch and synchronize mail with remote server";
    // One number with three meanings, depending on the mode: `-n 50` alone is a window of 50, and
    // with --fill-missing it is a quota of 50 missing items. No default is set here because it
    // differs by mode (10, 10 or 10000 in the help); run_main passes the option on as parsed. It
    // conflicts with --uid, where the list of UIDs itself fixes how much is fetched.
    cmd.args.push_back(with_conflicts(
        single("number", 'n', "N",
               "Target count: Window size (default: 10), missing items quota (--fill-missing, default: 10), or "
               "safety ceiling (--refresh-flags, default: 10000)",
               ValueType::U32),
        {"uid"}));
    // A named local, since the hidden aliases must be set before the option is moved into the
    // list. --number is missing from its conflicts on purpose of the syntax: `-n 100
    // --fill-missing` is a valid pair.
    ArgDef fill = flag("fill-missing", 0, "Fill-missing mode: traverse newest to oldest until N missing items are cached");
    fill.hidden_long_aliases = {"incremental", "fill"};
    cmd.args.push_back(with_conflicts(std::move(fill), {"refresh_flags", "uid"}));
    // --uid is not excluded here: a UID has meaning within one folder, and this option is how that
    // folder is named.
    cmd.args.push_back(with_conflicts(folder_option("Folder to synchronize [default: INBOX]"), {"all_folders"}));
    cmd.args.push_back(
        with_conflicts(flag("all-folders", 0, "Synchronize all folders on the account"), {"folder", "uid"}));
    // Conflicts with --refresh-flags, which is already a metadata-only mode. It may stand beside
    // --uid, as in `--uid 42 --headers-only`, to leave out the body of that message.
    cmd.args.push_back(with_conflicts(
        flag("headers-only", 0, "Synchronize headers and flags only, skipping message body downloads"),
        {"refresh_flags"}));
    cmd.args.push_back(with_conflicts(
        flag("refresh-flags", 0, "Metadata-only mode: refresh live flags for cached emails (defaults to latest 10,000)"),
        {"fill_missing", "headers_only", "uid"}));
    // A UID identifies a message within one mailbox of one account, so a list of UIDs cannot be
    // spread over several accounts. For `sync`, run_main also refuses --all-accounts beside the
    // global --account, with status 2.
    cmd.args.push_back(with_conflicts(all_accounts_flag("Synchronize all configured email accounts"), {"uid"}));
    ArgDef uid = single("uid", 0, "UID", "Synchronize specific email UID(s) to cache (comma-separated or repeated)",
                        ValueType::U32);
    // Append together with the comma delimiter lets both spellings build one list: `--uid 42,43`
    // and `--uid 42 --uid 43` each give the two values 42 and 43. At least one value is required,
    // and each is read as a U32.
    uid.kind = ArgKind::Append;
    uid.min_values = 1;
    uid.max_values = unbounded;
    uid.value_delimiter = ',';
    // Mirrors the --uid entries in the lists of the five options named here. Keep both sides in
    // step when one changes.
    cmd.args.push_back(with_conflicts(std::move(uid),
                                      {"number", "fill_missing", "refresh_flags", "all_folders", "all_accounts"}));
    cmd.args.push_back(flag("json", 0, "Output synchronization summary in JSON format"));
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel sync                              # Synchronize latest 10 emails in INBOX",
        "  qel sync -n 50                        # Synchronize latest 50 emails in INBOX",
        "  qel sync --fill-missing               # Ingest 10 missing emails top-down",
        "  qel sync -n 100 --fill-missing        # Ingest 100 missing emails top-down",
        "  qel sync --refresh-flags              # Refresh live flags for cached emails",
        "  qel sync --uid 42                     # Synchronize specific email UID to cache (header + body)",
        "  qel sync --uid 42,43,44               # Synchronize multiple UIDs (comma-separated or repeated)",
        "  qel sync --uid 42 --headers-only      # Synchronize headers & flags only for targeted UID",
        "  qel sync --headers-only               # Synchronize headers only without downloading message bodies",
        "  qel sync --all-folders                # Synchronize all folders on active account",
        "  qel sync --all-accounts               # Synchronize all configured email accounts",
        "  qel sync --json                       # Output sync metrics in JSON format",
        "",
        "NOTE:",
        "  'qel sync' contacts the remote IMAP server to download mail.",
        "  To inspect local disk usage, coverage, or prune cached bodies, use 'qel storage'.",
    });
    return cmd;
}

// The options set here serve `qel storage` without a subcommand. The nested commands define their
// own --folder, --all-accounts and --json, so these can be written after the subcommand's name as
// well.
CommandDef storage_command() {
    CommandDef cmd;
    cmd.name = "storage";
    cmd.hidden_aliases = {"cache"};
    cmd.about = "Inspect local offline storage, disk usage, and manage body cache eviction";
    cmd.args.push_back(folder_option("Scope inspection to a specific mail folder (when no subcommand is specified)"));
    cmd.args.push_back(
        all_accounts_flag("Inspect storage across all configured accounts (when no subcommand is specified)"));
    cmd.args.push_back(flag("json", 0, "Output storage metrics in JSON format"));
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel storage                                # View storage footprint & coverage for active account",
        "  qel storage status                         # Same as 'qel storage'",
        "  qel storage status --all-accounts          # View metrics across all accounts",
        "  qel storage status --json                  # Output detailed storage JSON",
        "  qel storage prune-bodies --older-than 30d  # Evict bodies older than 30 days (keeps headers)",
        "  qel storage prune-bodies --all --dry-run   # Preview total reclaimable space",
        "  qel storage purge-all                      # Purge local cache database & bodies entirely",
        "",
        "NOTE:",
        "  'qel storage' operates purely offline on local cache files.",
        "  To fetch new mail or synchronize live mailboxes from the server, use 'qel sync'.",
    });
    // The definition is moved in and comes back with its subcommands; `cmd` must not be used after
    // this line.
    return add_storage_subcommands(std::move(cmd));
}

// Takes the parent by value and returns it with three subcommands appended. A further subcommand
// also needs an `all_accounts` member in its parsed options, because storage_for_all_accounts in
// startup.cpp reads that member from every alternative of the variant, and its name belongs in
// is_storage_subcommand_name.
CommandDef add_storage_subcommands(CommandDef storage) {
    CommandDef status;
    status.name = "status";
    status.about = "Display storage footprint, database size, and header/body coverage";
    status.args.push_back(folder_option("Scope inspection to a specific mail folder [default: all]"));
    status.args.push_back(all_accounts_flag("Inspect storage across all configured accounts"));
    status.args.push_back(flag("json", 0, "Output storage metrics in JSON format"));
    status.after_help = join_lines({
        "EXAMPLES:",
        "  qel storage status                 # Display storage metrics for default account",
        "  qel storage status -f INBOX        # Show metrics for INBOX only",
        "  qel storage status --all-accounts  # Aggregate across all accounts",
        "  qel storage status --json          # Output detailed storage JSON",
        "",
        "NOTE:",
        "  'qel storage' operates purely offline on local cache files.",
        "  To fetch new mail or synchronize live mailboxes from the server, use 'qel sync'.",
    });

    // Which bodies go is chosen by age (--older-than), by count (--keep-latest), by --all or by
    // --orphans-only. The conflict lists rule out the pairs that contradict each other;
    // --older-than with --keep-latest is allowed, and so is --dry-run with any of them.
    CommandDef prune;
    prune.name = "prune-bodies";
    prune.hidden_aliases = {"prune", "slim"};
    prune.about = "Evict cached message bodies to reclaim disk space (preserves searchable headers & index)";
    prune.args.push_back(folder_option("Scope pruning to a specific mail folder [default: all]"));
    prune.args.push_back(all_accounts_flag("Prune storage across all configured accounts"));
    // Taken as text, with no value type given: a duration such as `30d` carries a unit and would
    // not pass as a number.
    prune.args.push_back(
        single("older-than", 0, "DURATION", "Evict cached bodies older than duration (e.g. 30d, 90d, 12w, 6m, 1y)"));
    // The default of 10 depends on another option, so it is described in the help and not set as a
    // fixed value here.
    prune.args.push_back(single("keep-latest", 0, "N",
                                "Retain newest N bodies per folder [default: 10 when --older-than is set]",
                                ValueType::U64));
    prune.args.push_back(
        flag("include-unread", 0, "Also evict unread email bodies (by default unread bodies are preserved)"));
    // Orphaned files are those the database does not track, so limits by age or count and the
    // wider --all do not combine with this choice.
    prune.args.push_back(with_conflicts(flag("orphans-only", 0, "Evict only orphaned .eml files not tracked in SQLite"),
                                        {"older_than", "keep_latest", "all"}));
    prune.args.push_back(with_conflicts(
        flag("all", 0, "Evict all matching cached bodies in scope without age filtering (preserves database index)"),
        {"older_than"}));
    prune.args.push_back(flag("dry-run", 0, "Preview candidate files and reclaimable bytes without modifying disk"));
    // Defined on the subcommand besides the root's global --yes. run_main hands the global value
    // to run_storage_command separately from the subcommand's own options.
    prune.args.push_back(flag("yes", 'y', "Skip confirmation prompt before deleting files"));
    prune.args.push_back(flag("json", 0, "Output prune results in JSON format"));
    prune.after_help = join_lines({
        "EXAMPLES:",
        "  qel storage prune-bodies --older-than 30d             # Evict bodies older than 30 days (keeps newest 10)",
        "  qel storage prune-bodies --older-than 90d --keep-latest 20 # Keep newest 20 per folder",
        "  qel storage prune-bodies --orphans-only               # Clean dangling .eml files",
        "  qel storage prune-bodies --all --dry-run              # Preview total reclaimable space",
        "  qel storage prune-bodies --all -y                     # Evict all cached bodies immediately",
        "",
        "ALIASES:",
        "  qel storage prune",
        "  qel storage slim",
    });

    // Unlike prune-bodies, which keeps headers and index, this removes the database as well, so it
    // has no age or count options. --folder and --all-accounts set its scope.
    CommandDef purge;
    purge.name = "purge-all";
    purge.hidden_aliases = {"clear", "purge", "reset"};
    purge.about = "Purge local cache database, WAL logs, and all stored message bodies entirely";
    purge.args.push_back(folder_option("Scope purge to a specific mail folder [default: entire account]"));
    purge.args.push_back(all_accounts_flag("Purge storage across all configured accounts"));
    purge.args.push_back(flag("include-orphans", 0, "Also remove orphaned account cache directories in ~/.cache/qel/"));
    purge.args.push_back(flag("yes", 'y', "Skip confirmation prompt before purging cache"));
    purge.args.push_back(flag("json", 0, "Output purge results in JSON format"));
    purge.after_help = join_lines({
        "EXAMPLES:",
        "  qel storage purge-all                  # Purge cache for default account (prompts confirmation)",
        "  qel storage purge-all -f INBOX         # Purge cache for specific folder",
        "  qel storage purge-all --all-accounts -y # Purge all local caches without prompt",
        "  qel storage purge-all --include-orphans # Also remove unconfigured/orphaned caches",
        "  qel storage purge-all --json -y        # Output purge results in JSON format",
        "",
        "ALIASES:",
        "  qel storage clear",
        "  qel storage purge",
        "  qel storage reset",
    });

    // Moved in last, once each definition is complete; the three locals are empty shells
    // afterwards.
    storage.subcommands.push_back(std::move(status));
    storage.subcommands.push_back(std::move(prune));
    storage.subcommands.push_back(std::move(purge));
    return storage;
}

// Matches the full names alone: "prune-bodies" gives true, while the hidden aliases "prune" and
// "slim" give false. The comparison is exact and case-sensitive, and the names must stay equal to
// those set in add_storage_subcommands.
bool is_storage_subcommand_name(std::string_view name) {
    return name == "status" || name == "prune-bodies" || name == "purge-all";
}

CommandDef flag_command() {
    CommandDef cmd;
    cmd.name = "flag";
    cmd.about = "Modify email flags (read, unread, star, unstar)";
    cmd.args.push_back(uid_positional());
    cmd.args.push_back(folder_option("Folder the email belongs to [default: INBOX]"));
    // The conflict covers opposites alone, so `--read --star` is a valid pair that changes two
    // flags at once, while `--read --unread` is refused.
    cmd.args.push_back(with_conflicts(flag("read", 0, "Mark as read"), {"unread"}));
    cmd.args.push_back(flag("unread", 0, "Mark as unread"));
    cmd.args.push_back(with_conflicts(flag("star", 0, "Star/flag the email"), {"unstar"}));
    cmd.args.push_back(flag("unstar", 0, "Unstar/unflag the email"));
    // None of the four is required by itself, but one must be present: `qel flag 42` names a
    // message and no change, and is answered with the message below.
    cmd.one_required = {"read", "unread", "star", "unstar"};
    cmd.one_required_message = "You must specify at least one flag to change (--read, --unread, --star, or --unstar)";
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel flag 42 --read             # Mark email UID 42 as read",
        "  qel flag 42 --unread           # Mark email UID 42 as unread",
        "  qel flag 42 --star             # Star/flag email UID 42",
        "  qel flag 42 --unstar           # Unstar/unflag email UID 42",
    });
    return cmd;
}

// Defines no --yes of its own; the one in the examples is the root's global option, which run_main
// passes to the handler.
CommandDef delete_command() {
    CommandDef cmd;
    cmd.name = "delete";
    cmd.hidden_aliases = {"rm"};
    cmd.about = "Delete an email";
    cmd.args.push_back(uid_positional());
    // INBOX is named in the help but not set as a value. run_main tells the handler whether a
    // folder was given, which a preset default would hide.
    cmd.args.push_back(folder_option("Folder to delete from [default: INBOX]"));
    cmd.after_help = join_lines({
        "EXAMPLES:",
        "  qel delete 42                  # Delete email UID 42 from INBOX",
        "  qel delete 42 -f Spam          # Delete email UID 42 from Spam folder",
        "  qel delete 42 --yes            # Skip confirmation prompt",
    });
    return cmd;
}

}  // namespace qel::cli
