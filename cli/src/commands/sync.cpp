/*
 * Synchronises the mail cache of one or several accounts and turns the results into tables or
 * JSON. The public entry hands default_runner to run_sync_command_with, which picks the mode,
 * builds the list of targets, opens a store for each and calls the runner on it. Results are
 * gathered during the loop and printed after it, and the failures of folders and accounts come
 * back as a single status at the end. The mode name inside the statistics, not the options,
 * decides which table is rendered. While a run is under way, progress callbacks redraw a notice on
 * the terminal.
 */
#include "commands/sync.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/terminal_safe.hpp"
#include "commands/aligned_table.hpp"
#include "commands/helpers/fitted_table.hpp"
#include "commands/helpers/list_framing.hpp"
#include "commands/stats_json.hpp"
#include "mail/net/interrupt.hpp"
#include "mail/store/open_store.hpp"
#include "mail/sync/account.hpp"
#include "mail/sync/progress.hpp"
#include "terminal/slow_notice.hpp"
#include "terminal/terminal.hpp"
#include "terminal/word_wrap.hpp"
#include "unicode/imap_utf7.hpp"
#include "unicode/text.hpp"

namespace qel::commands {
namespace {

// Shortest gap between two redraws of the progress notice, apart from a report whose count is
// complete.
constexpr std::chrono::milliseconds kProgressInterval{250};

// Written as it stands, without a line end; the caller adds it.
constexpr std::string_view kSkipJson = R"({"status":"skipped","reason":"sync already in progress"})";

// Only text for stdout counts as the answer, and that is noted before the first byte goes out. The
// flush keeps stdout and stderr output in the order of the calls.
void write_out(FILE* stream, std::string_view text) {
    if (stream == stdout) terminal::note_answer_written();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// A folder name as shown in the table: decoded from modified UTF-7, with control characters
// (a TAB would shift the columns, escapes would reach the terminal) replaced.
std::string display_folder(std::string_view raw) { return base::sanitize_for_terminal(imap::decode_imap_utf7(raw)); }

// An absent value becomes "-", so it stays distinct from a real zero, which prints as "0".
template <class T>
std::string cell(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : std::string("-");
}

// The cast comes before the division, or the fraction would be lost: 1234 ms gives "1.23".
std::string seconds_text(uint64_t duration_ms) { return fmt::format("{:.2f}", static_cast<double>(duration_ms) / 1000.0); }

// With headers only, the download count is not consulted and the cell says why no bodies came.
std::string bodies_cell(const sync::FolderSyncStats& f, bool headers_only) {
    return headers_only ? std::string("0 (headers only)") : fmt::format("{} downloaded", f.bodies_downloaded);
}

std::string uids_cell(const sync::FolderSyncStats& f) {
    if (!f.targeted_uids) return "-";
    const auto& uids = *f.targeted_uids;
    // Up to five UIDs are listed in full, and an empty list ends here too, so front() and back()
    // below always have an element. Six UIDs from 3 to 20 give "6 UIDs (3..20)"; the two ends are
    // the first and last in list order.
    if (uids.size() < 6) return fmt::format("{}", fmt::join(uids, ", "));
    return fmt::format("{} UIDs ({}..{})", uids.size(), uids.front(), uids.back());
}

// The targeted UIDs of a folder that the server no longer holds and that left the cache.
std::string removed_line(const sync::FolderSyncStats& f) {
    const auto& uids = f.removed_uids;
    std::string named;
    // At most ten UIDs are named. Twelve give ten numbers and ", ...", while singular or plural
    // wording follows the full count.
    for (size_t i = 0; i < uids.size() && i < 10; ++i) named += (i ? ", " : "") + std::to_string(uids[i]);
    if (uids.size() > 10) named += ", ...";
    const bool one = uids.size() == 1;
    return fmt::format("Email UID{} {} {} no longer in folder '{}' on the server (another client deleted or moved {}); "
                       "{} removed from the local cache.",
                       one ? "" : "s", named, one ? "is" : "are", display_folder(f.folder), one ? "it" : "them",
                       one ? "it was" : "they were");
}

}  // namespace

std::string sync_progress_text(std::string_view account_name, std::string_view folder, uint64_t done, uint64_t total,
                               unsigned columns) {
    // Both names are sanitized before anything is measured, so the widths below are those of the
    // text that is really shown.
    std::string name = base::sanitize_for_terminal(account_name);
    std::string shown_folder = display_folder(folder);
    const std::string count = fmt::format(" {} / {}", done, total);
    // Captures by reference, so each call rebuilds the line from the names as they are cut further
    // down.
    auto text = [&] { return fmt::format("Synchronizing account '{}': {}{}", name, shown_folder, count); };
    if (columns == 0 || terminal::display_width(text()) <= columns) return text();
    // The count is what the line is for: the account's name gives way first, then the folder's.
    const unsigned fixed = terminal::display_width(fmt::format("Synchronizing account '': {}", count));
    const unsigned folder_width = terminal::display_width(shown_folder);
    // The comparison guards the unsigned subtraction against wrapping. With 50 columns, a fixed
    // part of 33 and a folder 5 wide, the account's name gets 12.
    const unsigned name_room = columns > fixed + folder_width ? columns - fixed - folder_width : 0;
    // Never less than three columns, the width of the "..." that marks a cut.
    name = terminal::truncate_to_width(name, std::max(name_room, 3u));
    if (terminal::display_width(text()) <= columns) return text();
    const unsigned taken = fixed + terminal::display_width(name);
    // Reached only when cutting the name was not enough. With 40 columns, a fixed part of 33 and a
    // name of 3, the folder gets 4. At 39 or fewer it gets 3, and the line may then run past the
    // width, as the count is never cut.
    shown_folder = terminal::truncate_to_width(shown_folder, columns > taken + 3 ? columns - taken : 3u);
    return text();
}

namespace {

Result<sync::AccountSyncStats> default_runner(store::MailStore& mailbox, const std::optional<std::string>& folder,
                                              bool headers_only, const sync::SyncMode& mode,
                                              const config::EmailConfig& account) {
    // Declared before the progress scope because locals are destroyed in reverse order: the
    // callback refers to this notice and to the time point below, so both must outlive it.
    auto notice = terminal::start_slow_notice(fmt::format("Synchronizing account '{}'", account.name));
    // On a terminal the notice follows the folder under way and its count, a few times a second.
    std::chrono::steady_clock::time_point shown;
    const sync::ProgressScope progress([&](std::string_view under_way, uint64_t done, uint64_t total) {
        const auto now = std::chrono::steady_clock::now();
        // Intermediate reports inside the interval are dropped: after one shown at 0 ms, one at
        // 100 ms is skipped and one at 260 ms appears. A complete count always passes, so the last
        // state is not lost.
        if (done < total && now - shown < kProgressInterval) return;
        shown = now;
        // The notice adds "..." at its end.
        const unsigned columns = terminal::slow_notice_columns();
        // Three columns or fewer become 1, because 0 would mean "no limit" to sync_progress_text.
        notice.update(sync_progress_text(account.name, under_way, done, total, columns > 3 ? columns - 3 : 1));
    });
    // Ctrl-C or SIGTERM ends the run through its failure path: what was fetched is committed.
    const net::InterruptScope interrupts;
    // The result is built before the locals above are destroyed, so the notice, the progress
    // callback and the interrupt scope cover the whole run.
    return mailbox.sync(folder, headers_only, mode);
}

}  // namespace

sync::SyncMode choose_sync_mode(const std::vector<uint32_t>& uids, bool refresh_flags, bool fill_missing,
                                std::optional<uint32_t> number) {
    // The first match wins: with UIDs given, both flags and the number are ignored. An explicit
    // number replaces the default of the chosen mode, even when it is 0.
    if (!uids.empty()) return sync::SyncMode::targeted(uids);
    if (refresh_flags) return sync::SyncMode::refresh_flags(number.value_or(10000));
    const uint32_t n = number.value_or(10);
    return fill_missing ? sync::SyncMode::fill_missing(n) : sync::SyncMode::window(n);
}

std::optional<std::string> format_uid_span(const sync::FolderSyncStats& f) {
    if (!f.traversed_span) return std::nullopt;
    const std::string& span = *f.traversed_span;
    // An unset mark counts as not reached, so the span then stays unmarked at that end.
    const bool highest = f.reached_highest.value_or(false);
    const bool lowest = f.reached_lowest.value_or(false);
    if (!highest && !lowest) return span;
    const size_t dots = span.find("..");
    // Text without ".." cannot be split into two ends and is returned without marks.
    if (dots == std::string::npos) return span;
    const std::string high = span.substr(0, dots);
    const std::string low = span.substr(dots + 2);
    // The part before the dots is the high end: "900..850" with only the lowest reached gives
    // "900..850 (lowest)", with both "900 (highest)..850 (lowest)".
    if (high != low) {
        return fmt::format("{}..{}", highest ? high + " (highest)" : high, lowest ? low + " (lowest)" : low);
    }
    // Both ends are the same UID here. "7..7" collapses to "7 (highest & lowest)" only if both
    // were reached; otherwise both ends stay, with one mark. Neither being reached was handled
    // above, so the last return means lowest alone.
    if (highest && lowest) return high + " (highest & lowest)";
    if (highest) return fmt::format("{} (highest)..{}", high, low);
    return fmt::format("{}..{} (lowest)", high, low);
}

// Each branch builds the table as tab-separated lines with the header first, and the layout is
// done once at the end. The cells of a row must therefore match the header in number and order. A
// mode name that fits no branch gives an empty string.
std::string render_sync_result(const sync::AccountSyncStats& stats, bool headers_only, const terminal::OutputLook& look) {
    if (stats.folders.empty()) return "No folders synchronized.\n";
    std::string table;
    std::string summary;
    std::vector<std::string> removed;  // a line each, after the summary
    const std::string seconds = seconds_text(stats.duration_ms);
    // A run with a failed folder says so in its summary too; the failures follow on stderr.
    const std::string_view done = stats.failed_folders.empty() ? "complete" : "incomplete";
    if (stats.mode == "window" || stats.mode == "targeted") {
        const bool targeted = stats.mode == "targeted";
        table = fmt::format("Folder\t{}\tHeaders Synced\tBodies Cached\tFlags Updated\tTotal Cached\tUnread\n",
                            targeted ? "Targeted UIDs" : "Window");
        for (const auto& f : stats.folders) {
            table += fmt::format("{}\t{}\t{} new\t{}\t{}\t{}\t{}\n", display_folder(f.folder),
                                 targeted ? uids_cell(f) : cell(f.window), f.new_headers, bodies_cell(f, headers_only),
                                 f.flags_updated, f.cached_messages, f.unread_messages);
        }
        summary = fmt::format("{} {}: {} new header(s), {} body(ies) cached, {} flag(s) updated in {}s.\n",
                              targeted ? "Targeted sync" : "Sync", done, stats.total_new_headers,
                              stats.total_bodies_downloaded, stats.total_flags_updated, seconds);
        for (const auto& f : stats.folders)
            if (!f.removed_uids.empty()) removed.push_back(removed_line(f));
    } else if (stats.mode == "fill-missing") {
        table = fmt::format("Folder\tRequested\t{}\tTraversed Span\tFlags Verified\tTotal Cached\tUnread\n",
                            headers_only ? "Headers Acquired" : "Bodies Acquired");
        for (const auto& f : stats.folders) {
            std::string acquired = headers_only ? fmt::format("{} headers", f.new_headers)
                                                : fmt::format("{} downloaded", f.bodies_downloaded);
            std::string verified = f.flags_verified ? fmt::format("{} verified", *f.flags_verified) : "-";
            table += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", display_folder(f.folder), cell(f.requested_deficit),
                                 acquired, format_uid_span(f).value_or("-"), verified, f.cached_messages,
                                 f.unread_messages);
        }
        // front() has an element because an empty folder list returned at the top. The words
        // "traversed span" stand in when that folder has no span.
        summary = fmt::format("Fill-missing sync {}: {} missing email(s) cached across span {} in {}s.\n", done,
                              headers_only ? stats.total_new_headers : stats.total_bodies_downloaded,
                              format_uid_span(stats.folders.front()).value_or("traversed span"), seconds);
    } else if (stats.mode == "refresh-flags") {
        table = "Folder\tCached Emails\tFlags Checked\tFlags Updated\tUnread\n";
        uint64_t checked = 0;
        for (const auto& f : stats.folders) {
            table += fmt::format("{}\t{}\t{}\t{}\t{}\n", display_folder(f.folder), cell(f.cached_count),
                                 cell(f.flags_verified), f.flags_updated, f.unread_messages);
            // A folder without a verified count shows "-" in its row but adds 0 to the sum.
            checked += f.flags_verified.value_or(0);
        }
        summary = fmt::format("Flag refresh {}: checked {} email(s), updated {} flag(s) in {}s.\n", done, checked,
                              stats.total_flags_updated, seconds);
    } else {
        return {};
    }
    // Without a terminal nothing is wrapped or cut. The summary already ends in a line end, while
    // the removed lines need one added.
    if (!look.on_terminal) {
        std::string text = align_columns(table, AlignedTableOptions{0, 2}) + "\n" + summary;
        for (const auto& line : removed) text += line + "\n";
        return text;
    }
    // Indexes into the tab-separated columns: 0 is the folder, 3 the traversed span of the
    // fill-missing header. They must follow if that header is reordered.
    std::vector<size_t> flexible{0};
    if (stats.mode == "fill-missing") flexible.push_back(3);
    // The folder names (and a fill-missing run's spans) are cut only when nothing else makes room.
    std::string text =
        render_fitted_tab_table(table, look.width, flexible) + "\n" + terminal::wrap_line(summary, look.width);
    for (const auto& line : removed) text += terminal::wrap_line(line, look.width) + "\n";
    return text;
}

Status run_sync_command_with(const SyncCommandOptions& options, const config::EmailConfig& account,
                             const std::map<std::string, config::EmailConfig>& accounts, std::string_view name,
                             bool selected_by_default, const AccountSyncRunner& runner) {
    const sync::SyncMode mode =
        choose_sync_mode(options.uids, options.refresh_flags, options.fill_missing, options.number);
    std::optional<std::string> folder;
    // No value means every folder, so all_folders overrides a folder that was also given.
    if (!options.all_folders) folder = options.folder.value_or("INBOX");

    std::vector<config::EmailConfig> targets;
    // With no configured accounts this falls back to the selected one, yet the later steps still
    // follow all_accounts, so JSON output stays an array.
    if (options.all_accounts && !accounts.empty()) {
        for (const auto& [key, entry] : accounts) {
            // A copy, so that a missing name can be filled in from the map key without touching
            // the caller's configuration. The map's key order is also the order of runs and
            // output.
            config::EmailConfig copy = entry;
            if (copy.name.empty()) copy.name = key;
            targets.push_back(std::move(copy));
        }
    } else {
        config::EmailConfig copy = account;
        if (copy.name.empty()) copy.name = std::string(name);
        targets.push_back(std::move(copy));
    }

    // What the output needs from a run, kept because the mailbox handle ends with each pass of the
    // loop below.
    struct Collected {
        sync::AccountSyncStats stats;
        std::string username;
        std::string badge;
    };
    std::vector<Collected> results;
    // Accounts of --all-accounts that could not be synchronised; the others still are.
    std::vector<ErrorText> failed_accounts;
    // What was synchronised is printed first; a folder or an account that could not be is an
    // error of the run, of kind DiskFull when any of them ran out of room.
    auto failed_folders_status = [&failed_accounts](const std::vector<Collected>& runs) -> Status {
        // Joins the failures one per line, accounts before folders: one failed account and two
        // failed folders give three lines. No lines means success.
        std::string lines;
        bool disk_full = false;
        auto add = [&](const ErrorText& failure) {
            if (!lines.empty()) lines += '\n';
            lines += failure;
            // Sticky: a single DiskFull failure decides the kind for all of them.
            disk_full = disk_full || failure.is(ErrorKind::DiskFull);
        };
        for (const auto& failed : failed_accounts) add(failed);
        for (const auto& r : runs) {
            for (const auto& f : r.stats.failed_folders) {
                add(sync::folder_failure_text(f.folder, r.stats.account, f.error));
            }
        }
        if (lines.empty()) return {};
        return make_error(lines, disk_full ? ErrorKind::DiskFull : ErrorKind::Other);
    };
    for (const auto& target : targets) {
        // Tested before each account, so a signal keeps further accounts from starting while the
        // results gathered so far are still printed.
        if (net::interrupting_signal() != 0) break;
        // Each account of --all-accounts is the demo mailbox by its own name, as when it is
        // selected with -a: the template's "demo" account has no server to reach.
        const bool demo = options.all_accounts ? store::is_demo_account(target.name) : options.demo;
        auto mailbox = store::open_store(demo, target);
        auto result = runner(*mailbox, folder, options.headers_only, mode, target);
        if (result) {
            results.push_back({std::move(result).value(), target.username, std::string(mailbox->badge())});
            continue;
        }
        // A busy account is skipped, not failed: it adds nothing to the failures, so a run in
        // which all accounts are busy ends in success.
        if (result.error().is(ErrorKind::SyncBusy)) {
            if (options.json) {
                write_out(stdout, std::string(kSkipJson) + "\n");
            } else {
                write_out(stderr, fmt::format("[sync] Another sync process is already running for account '{}'. "
                                              "Skipping.\n",
                                              target.name));
            }
            continue;
        }
        // A lone account's error ends the command unchanged. Among several, it is reworded to name
        // its account and kept until the others have run.
        if (!options.all_accounts) return make_error(result.error());
        failed_accounts.push_back(result.error().reworded(
            fmt::format("Failed to synchronize account '{}': {}", target.name, result.error())));
    }
    // Past this point there is at least one result, which front() below relies on.
    if (results.empty()) return failed_folders_status(results);

    if (options.json) {
        nlohmann::ordered_json out;
        if (options.all_accounts) {
            out = nlohmann::ordered_json::array();
            for (const auto& r : results) out.push_back(to_json(r.stats));
        } else {
            out = to_json(results.front().stats);
        }
        try {
            // Indent -1 gives compact JSON on one line. The replace handler puts U+FFFD in place
            // of invalid UTF-8, which would otherwise make dump throw.
            write_out(stdout, out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
        } catch (const std::exception& e) {
            return make_error(fmt::format("Failed to serialize sync stats to JSON: {}", e.what()));
        }
        // The statistics are already out; failed folders or accounts still turn the command's
        // status into an error.
        return failed_folders_status(results);
    }

    std::string text;
    const terminal::OutputLook look = terminal::output_look();
    for (const auto& r : results) {
        const std::string account_line = account_line_text(look.color, r.stats.account, r.username, r.badge,
                                                           selected_by_default && r.stats.account == name);
        text += look.on_terminal ? terminal::wrap_line(account_line, look.width) : account_line;
        text += "\n\n";
        text += render_sync_result(r.stats, options.headers_only, look);
        for (const auto& notice : r.stats.notices)
            text += (look.on_terminal ? terminal::wrap_line(notice, look.width) : notice) + "\n";
    }
    write_out(stdout, text);
    return failed_folders_status(results);
}

Status run_sync_command(const SyncCommandOptions& options, const config::EmailConfig& account,
                        const std::map<std::string, config::EmailConfig>& accounts, const std::string& name,
                        bool selected_by_default) {
    return run_sync_command_with(options, account, accounts, name, selected_by_default, default_runner);
}

}  // namespace qel::commands
