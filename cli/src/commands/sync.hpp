#pragma once
// `qel sync`: brings the cache of the selected account, or of every account, up to date with one
// of the four strategies, and prints per account a header line, a table of folders and a summary
// line, or the statistics as compact JSON.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "commands/aligned_table.hpp"
#include "config/email_config.hpp"
#include "mail/store/mail_store.hpp"
#include "mail/sync/stats.hpp"
#include "mail/sync/sync_mode.hpp"
#include "terminal/output_look.hpp"

namespace qel::commands {

// One account's run on the account's store.
using AccountSyncRunner = std::function<Result<sync::AccountSyncStats>(
    store::MailStore& mailbox, const std::optional<std::string>& folder, bool headers_only, const sync::SyncMode& mode,
    const config::EmailConfig& account)>;

struct SyncCommandOptions {
    std::optional<std::string> folder;
    bool all_folders = false;
    bool headers_only = false;
    std::optional<uint32_t> number;
    bool fill_missing = false;
    bool refresh_flags = false;
    bool all_accounts = false;
    std::vector<uint32_t> uids;
    bool json = false;
    bool demo = false;
};

// `selected_by_default`: no --account was given, so `name` is the configured default account
// and its header line carries the "(default)" mark.
Status run_sync_command(const SyncCommandOptions& options, const config::EmailConfig& account,
                        const std::map<std::string, config::EmailConfig>& accounts, const std::string& name,
                        bool selected_by_default);

// The command with the account runs supplied by the caller (tests).
Status run_sync_command_with(const SyncCommandOptions& options, const config::EmailConfig& account,
                             const std::map<std::string, config::EmailConfig>& accounts, std::string_view name,
                             bool selected_by_default, const AccountSyncRunner& runner);

// The strategy the options ask for: UIDs, else refresh-flags (10000), else fill-missing or
// window (10).
sync::SyncMode choose_sync_mode(const std::vector<uint32_t>& uids, bool refresh_flags, bool fill_missing,
                                std::optional<uint32_t> number);

// The traversed span with its "(highest)" and "(lowest)" marks; none without a span.
std::optional<std::string> format_uid_span(const sync::FolderSyncStats& stats);

// The slow-sync notice while a folder downloads: "Synchronizing account '<name>': <folder> <done> / <total>".
// Longer than `columns` (0: no limit), the account's name is cut with "..." first, then the
// folder's; the counts always stay whole.
std::string sync_progress_text(std::string_view account_name, std::string_view folder, uint64_t done, uint64_t total,
                               unsigned columns = 0);

// The folder table of one result, an empty line and the summary line ("No folders
// synchronized." for a result without folders). On a terminal the table and the summary are
// fitted to its width; in a pipe they keep their widths.
std::string render_sync_result(const sync::AccountSyncStats& stats, bool headers_only,
                               const terminal::OutputLook& look = terminal::plain_look());

}  // namespace qel::commands
