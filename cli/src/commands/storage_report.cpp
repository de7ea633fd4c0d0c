/*
 * Turns cache statistics, prune plans, prune results and purge results into text appended to the
 * caller's buffer; nothing here writes to the terminal or changes the cache. The status, plan and
 * result renderers split on look.decorated(): one path gathers tab-separated rows for
 * align_columns, the other sets a fitted table between header_line and footer_line. Both paths end
 * in the same summary builders, so the closing figures agree whichever layout is chosen. Those
 * renderers return early when there is nothing to tabulate, and then skip the summary builder. The
 * functions without _with only obtain the current look and forward to their _with twin.
 */
#include "commands/storage_report.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/terminal_safe.hpp"
#include "commands/helpers/fitted_table.hpp"
#include "commands/helpers/list_framing.hpp"
#include "mail/dates.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"
#include "terminal/word_wrap.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::commands {

namespace {

using terminal::display_width;

// Carries its own spaces on both sides, so pieces joined with it need none of their own.
constexpr std::string_view kDot = " \u00B7 ";
// Pure ASCII, 16 characters, which lets folder_width use its byte size as its display width.
constexpr std::string_view kOrphanedRow = "[Orphaned Files]";

// Names from the server or the file system, made safe to show on a terminal.
std::string safe(std::string_view text) { return base::sanitize_for_terminal(text); }
// Decoding comes first: the stored form is ASCII, so control characters hidden in an encoded run
// would only appear after decoding, too late for a sanitizer run before it. For example
// "Entw&APw-rfe" becomes "Entwürfe" and is then sanitized.
std::string shown_folder(std::string_view stored) { return safe(imap::decode_imap_utf7(stored)); }

// Account and address are sanitized here, but title and headline go in as given, so a caller that
// puts a folder name in either must sanitize it first. The newline is added after fitting, which
// keeps it out of the text that is fitted to the width.
std::string header_line(const terminal::OutputLook& look, std::string_view account, std::string_view address,
                        std::string_view badge, std::string_view title, std::string_view headline) {
    return fit_framing_line(terminal::style_grey(look.color, fmt::format("\u256D\u2500 {} ({}){}{}{}{}{}", safe(account),
                                                                      safe(address), badge_marker(badge), kDot, title,
                                                                      kDot, headline)),
                            look.width) +
           "\n";
}

// The summary is inserted as given, under the same rule as the title in header_line: outside names
// must already be sanitized.
std::string footer_line(const terminal::OutputLook& look, std::string_view summary) {
    return fit_framing_line(terminal::style_grey(look.color, fmt::format("\u2570\u2500 {}", summary)), look.width) + "\n";
}

// A grey note line of the decorated report, wrapped under its own indentation.
std::string note_line(const terminal::OutputLook& look, std::string_view text) {
    // The indentation argument does not indent the start of the text, so callers pass notes that
    // already begin with two spaces.
    return terminal::wrap_line(terminal::style_grey(look.color, text), look.width, "  ") + "\n";
}

// The styles as plain functions, for the cells of a fitted table.
std::string style_bold_text(bool color, std::string_view text) { return terminal::style_bold(color, text); }
std::string style_dim_text(bool color, std::string_view text) { return terminal::style_dim(color, text); }
std::string style_cyan_text(bool color, std::string_view text) { return terminal::style_cyan(color, text); }
std::string style_grey_text(bool color, std::string_view text) { return terminal::style_grey(color, text); }
std::string style_yellow_text(bool color, std::string_view text) { return terminal::style_yellow(color, text); }

using CellStyle = std::string (*)(bool, std::string_view);

// A percentage's style: one for full coverage, one for some, dim for none.
CellStyle coverage_style(double pct, CellStyle full, CellStyle some) {
    // Compares the exact value, not the printed one: 99.96 prints as "100.0%" yet still gets the
    // partial style, so the full style means truly complete. Zero, negative and NaN values fail
    // both tests and come out dim.
    return pct >= 100.0 ? full : pct > 0.0 ? some : &style_dim_text;
}

// Preferred width of the folder column, in terminal columns and not bytes. It takes the widest
// displayed name, counts the orphan label if that row will be drawn, and clamps to 10 to 26:
// "INBOX" alone gives 10, "INBOX" with the orphan row gives 16, and a 40-column name gives 26. An
// empty list without the orphan row gives 10.
unsigned folder_width(const std::vector<std::string>& stored_names, bool orphan_row) {
    unsigned width = orphan_row ? static_cast<unsigned>(kOrphanedRow.size()) : 0;
    // Measures the decoded, sanitized form because that is what the cell will hold; the encoded
    // form can be longer, as with 12 characters for the 8 columns of "Entwürfe".
    for (const auto& name : stored_names) width = std::max(width, display_width(shown_folder(name)));
    return std::clamp(width, 10u, 26u);
}

// Puts the folder filter in front of the headline figure, as in "Folder: INBOX · 1.5 MB"; without
// a filter the value passes through unchanged. The folder is expected in its stored encoding,
// since it is decoded here.
std::string headline_with_folder(std::string value, const OptFolder& folder) {
    if (!folder) return value;
    return fmt::format("Folder: {}{}{}", shown_folder(*folder), kDot, value);
}

// Brings its own leading separator and vanishes when there are no files, so callers splice it in
// directly without leaving a doubled dot. The file count decides, not the size: 3 files of 0 bytes
// still give " · Orphaned: 0 B (3 files)".
std::string orphan_part(uint64_t bytes, uint64_t files) {
    if (files == 0) return "";
    return fmt::format("{}Orphaned: {} ({} files)", kDot, format_byte_size(bytes), files);
}

// The coverage's fraction names what it counts against: the server's messages, or the cached
// headers while the server's count is not known (as the percentage is computed).
std::string coverage_fraction(const cache::AccountStorageStats& s) {
    // With 40 bodies, 50 headers and a server count of 0 this gives "40/50 cached headers". When
    // both counts are 0 the other branch runs and gives "0/0 server".
    if (s.total_server_messages == 0 && s.total_headers != 0)
        return fmt::format("{}/{} cached headers", s.total_bodies, s.total_headers);
    return fmt::format("{}/{} server", s.total_bodies, s.total_server_messages);
}

// The total and the percentage are taken from the statistics as they stand; neither is recomputed
// from the other figures in the line.
std::string status_summary(const cache::AccountStorageStats& s) {
    return fmt::format("DB: {} (WAL: {}){}Bodies: {} ({} files){}{}Total: {}{}Coverage: {:.1f}% ({})",
                       format_byte_size(s.db_size_bytes), format_byte_size(s.wal_size_bytes), kDot,
                       format_byte_size(s.bodies_size_bytes), s.total_bodies,
                       orphan_part(s.orphaned_size_bytes, s.orphaned_files), kDot,
                       format_byte_size(s.total_size_bytes), kDot, s.offline_coverage_pct, coverage_fraction(s));
}

// Folders that the plan table hides have a kept count of zero, so this sum still matches the rows
// shown.
uint64_t total_kept(const cache::PrunePlan& plan) {
    uint64_t kept = 0;
    for (const auto& folder : plan.folders) kept += folder.kept_count;
    return kept;
}

// A dry run with orphans reads, for example, "12 candidate bodies (3.0 MB) · Orphaned: 1.0 KB (2
// files) · 5 kept · [Dry Run: No files deleted]". The orphan and dry-run parts drop out together
// with their separators.
std::string plan_summary(const cache::PrunePlan& plan) {
    return fmt::format("{} candidate bodies ({}){}{}{} kept{}", plan.total_candidates,
                       format_byte_size(plan.total_size_bytes),
                       orphan_part(plan.orphaned_size_bytes, plan.orphaned_files), kDot, total_kept(plan),
                       plan.dry_run ? fmt::format("{}[Dry Run: No files deleted]", kDot) : std::string());
}

// The WAL note appears only when the checkpoint succeeded; otherwise the line simply ends after
// the eviction figures.
std::string result_summary(const cache::PruneResult& result) {
    return fmt::format("Successfully evicted {} bodies ({}){}{}", result.evicted_count,
                       format_byte_size(result.reclaimed_bytes),
                       orphan_part(result.orphaned_bytes_reclaimed, result.orphaned_files_deleted),
                       result.wal_checkpoint_success ? fmt::format("{}Database WAL collapsed", kDot) : std::string());
}

}  // namespace

// The unit is picked from the exact integer before any rounding: 1023 gives "1023 B", 1024 gives
// "1.0 KB" and 1536 gives "1.5 KB". GB is the largest unit, so 2048 GB stays "2048.0 GB".
std::string format_byte_size(uint64_t bytes) {
    constexpr double kKb = 1024.0;
    constexpr double kMb = 1024.0 * 1024.0;
    constexpr double kGb = 1024.0 * 1024.0 * 1024.0;
    if (bytes < 1024) return fmt::format("{} B", bytes);
    double value = static_cast<double>(bytes);
    if (bytes < (uint64_t{1} << 20)) return fmt::format("{:.1f} KB", value / kKb);
    if (bytes < (uint64_t{1} << 30)) return fmt::format("{:.1f} MB", value / kMb);
    return fmt::format("{:.1f} GB", value / kGb);
}


// The badge and the folder filter show up only in the decorated header; the plain layout leaves
// both out.
void render_storage_status_with(const terminal::OutputLook& look, std::string& out, const cache::AccountStorageStats& s,
                                std::string_view badge, const OptFolder& folder) {
    // A path can hold control characters just as a server name can, so it is sanitized before
    // either layout uses it.
    const std::string cache_dir = safe(s.cache_dir.string());
    if (!look.decorated()) {
        out += fmt::format("Account: {} ({})  Total: {}\n", safe(s.account), safe(s.username),
                           format_byte_size(s.total_size_bytes));
        // Does not return, so this note can be followed by the one about missing folder metadata,
        // or by the table if folders are present.
        if (!s.exists_on_disk) out += fmt::format("  No local cache on disk ({})\n", cache_dir);
        // Leaves before the table and the summary, so a plain report without folders has no totals
        // line beyond the account line.
        if (s.folders.empty()) {
            out += "  No folder metadata cached. Run 'qel sync' to synchronize.\n";
            return;
        }
        // Tabs separate cells and newlines separate rows, so each row below must supply the same
        // nine cells in this order.
        std::string table = "Folder\tServer\tHeaders\tBodies\tOffline %\tBody %\tUnread\tSize\tLast Synced\n";
        for (const auto& f : s.folders) {
            // A server total of 0 is shown as "-", in keeping with coverage_fraction, which treats
            // 0 as a count not yet known.
            table += fmt::format("{}\t{}\t{}\t{}\t{:.1f}%\t{:.1f}%\t{}\t{}\t{}\n", shown_folder(f.folder),
                                 f.server_total == 0 ? std::string("-") : std::to_string(f.server_total), f.headers,
                                 f.bodies, f.offline_coverage_pct, f.body_ratio_pct, f.unread,
                                 format_byte_size(f.bodies_size_bytes),
                                 mail::format_relative_time(f.last_synced_timestamp));
        }
        out += align_columns(table, AlignedTableOptions{4, 2});
        out += status_summary(s) + "\n";
        return;
    }

    out += header_line(look, s.account, s.username, badge, "Storage",
                       headline_with_folder(format_byte_size(s.total_size_bytes), folder));
    if (!s.exists_on_disk) out += note_line(look, fmt::format("  No local cache on disk ({})", cache_dir));
    if (s.folders.empty()) {
        out += note_line(look, "  No folder metadata cached. Run 'qel sync' to synchronize.");
        out += footer_line(look, "Zero cached messages");
        return;
    }
    // Collects the stored names, not the displayed ones, because folder_width decodes them itself.
    // Decoding twice would garble some: "R&-D" becomes "R&D", whose "&" a second pass would take
    // as the start of an encoded run.
    std::vector<std::string> names;
    for (const auto& f : s.folders) names.push_back(f.folder);
    // Columns and cells are matched by position, so adding or moving a column here means the same
    // change in the rows built below.
    const std::vector<FittedColumn> columns = {
        {"FOLDER", false, folder_width(names, false), true, 6},
        {"SERVER", true, 8},
        {"HEADERS", true, 8},
        {"BODIES", true, 8},
        {"OFFLINE %", true, 9},
        {"BODY %", true, 8},
        {"UNREAD", true, 6},
        {"SIZE", true, 10},
        {"LAST SYNCED", false, 11},
    };
    std::vector<std::vector<FittedCell>> rows;
    for (const auto& f : s.folders) {
        // Cells hold bare text with an optional style beside it, so no colour codes are mixed into
        // the text. The unread cell names FittedCell explicitly because a conditional expression
        // cannot choose between two bare brace lists. Unlike the plain table, which prints 0, it
        // shows a dim "-" when nothing is unread.
        rows.push_back({
            {shown_folder(f.folder)},
            {f.server_total == 0 ? std::string("-") : std::to_string(f.server_total)},
            {std::to_string(f.headers)},
            {std::to_string(f.bodies)},
            {fmt::format("{:.1f}%", f.offline_coverage_pct),
             coverage_style(f.offline_coverage_pct, &style_cyan_text, &style_bold_text)},
            {fmt::format("{:.1f}%", f.body_ratio_pct),
             coverage_style(f.body_ratio_pct, &style_bold_text, &style_yellow_text)},
            f.unread > 0 ? FittedCell{std::to_string(f.unread), &style_cyan_text} : FittedCell{"-", &style_dim_text},
            {format_byte_size(f.bodies_size_bytes)},
            {mail::format_relative_time(f.last_synced_timestamp)},
        });
    }
    out += render_fitted_table(columns, rows, look.width, {2, 2, true, look.color});
    out += footer_line(look, status_summary(s));
}

// The heading is written even for an empty list, so a caller that wants no section in that case
// must not call this.
void render_orphaned_caches_with(const terminal::OutputLook& look, std::string& out,
                                 const std::vector<cache::AccountStorageStats>& orphans) {
    const bool color = look.color;
    if (look.decorated()) {
        out += terminal::style_bold_yellow(color, "Orphaned / Unconfigured Caches:") + "\n";
    } else {
        out += "Orphaned / Unconfigured Caches:\n";
    }
    for (const auto& orphan : orphans) {
        const std::string line = fmt::format("  {}  ({} across {} files)",
                                             terminal::style_grey(color, safe(orphan.cache_dir.string())),
                                             format_byte_size(orphan.total_size_bytes), orphan.orphaned_files);
        // Only the decorated layout wraps; in the plain one each cache stays on a single line
        // however long its path is.
        out += (look.decorated() ? terminal::wrap_line(line, look.width, "    ") : line) + "\n";
    }
    if (look.decorated()) {
        out += fmt::format(
            "  {}\n", terminal::style_dim(color, "Hint: Use 'qel storage clear --include-orphans' to reclaim this disk space."));
    }
}

// Address and badge are adjacent parameters of the same type, so swapping them compiles without
// complaint and only shows in the output.
void render_prune_plan_with(const terminal::OutputLook& look, std::string& out, const cache::PrunePlan& plan,
                            std::string_view address, std::string_view badge, const OptFolder& folder) {
    const bool color = look.color;
    // Drops folders with neither candidates nor kept bodies. One that only keeps bodies still gets
    // a row, so the table shows what survives as well as what goes. Both layouts use this test and
    // therefore list the same folders.
    auto shown = [](const cache::FolderPrunePlan& f) { return f.candidate_count > 0 || f.kept_count > 0; };
    if (!look.decorated()) {
        out += fmt::format("Account: {} ({}) [Prune Plan]  Reclaimable: {}\n", safe(plan.account), safe(address),
                           format_byte_size(plan.total_size_bytes));
        if (plan.total_candidates == 0) {
            out += "  No cached message bodies matched the prune criteria.\n";
            out += "  All cached bodies are within retention rules or sync windows.\n";
            out += "Total: 0 candidates \u00B7 0 B reclaimable\n";
            return;
        }
        std::string table = "FOLDER\tCANDIDATES\tRECLAIMABLE\tKEPT\n";
        for (const auto& f : plan.folders) {
            if (!shown(f)) continue;
            table += fmt::format("{}\t{}\t{}\t{}\n", shown_folder(f.folder), f.candidate_count,
                                 format_byte_size(f.candidate_size_bytes), f.kept_count);
        }
        // Orphaned files have no kept figure, so a dash fills the fourth cell and keeps the row as
        // wide as the others.
        if (plan.orphaned_files > 0) {
            table += fmt::format("{}\t{}\t{}\t-\n", kOrphanedRow, plan.orphaned_files,
                                 format_byte_size(plan.orphaned_size_bytes));
        }
        out += align_columns(table, AlignedTableOptions{2, 2});
        out += plan_summary(plan) + "\n";
        return;
    }

    // The dry-run state is put in the title so that it is visible at the top as well as in the
    // footer.
    out += header_line(look, plan.account, address, badge, plan.dry_run ? "Storage Prune (Dry Run)" : "Storage Prune",
                       headline_with_folder(fmt::format("Reclaimable: {}", format_byte_size(plan.total_size_bytes)),
                                            folder));
    if (plan.total_candidates == 0) {
        out += "  " + terminal::style_grey(color, "No cached message bodies matched the prune criteria.") + "\n";
        out += "  " + terminal::style_dim(color, "All cached bodies are within retention rules or sync windows.") + "\n";
        out += footer_line(look, "0 candidates \u00B7 0 B reclaimable");
        return;
    }
    std::vector<std::string> names;
    for (const auto& f : plan.folders) names.push_back(f.folder);
    // The orphan flag must be the same condition that adds the orphan row below; it raises the
    // preferred width to at least the 16 columns of that label.
    const std::vector<FittedColumn> columns = {{"FOLDER", false, folder_width(names, plan.orphaned_files > 0), true, 6},
                                               {"CANDIDATES", true, 12},
                                               {"RECLAIMABLE", true, 14},
                                               {"KEPT", true, 10}};
    std::vector<std::vector<FittedCell>> rows;
    for (const auto& f : plan.folders) {
        if (!shown(f)) continue;
        // Dim marks zeros, so a folder that only keeps bodies recedes while real candidates stand
        // out in bold and cyan.
        rows.push_back({{shown_folder(f.folder)},
                        {std::to_string(f.candidate_count), f.candidate_count > 0 ? &style_bold_text : &style_dim_text},
                        {format_byte_size(f.candidate_size_bytes),
                         f.candidate_size_bytes > 0 ? &style_cyan_text : &style_dim_text},
                        {std::to_string(f.kept_count), &style_dim_text}});
    }
    if (plan.orphaned_files > 0) {
        rows.push_back({{std::string(kOrphanedRow), &style_grey_text},
                        {std::to_string(plan.orphaned_files), &style_yellow_text},
                        {format_byte_size(plan.orphaned_size_bytes), &style_yellow_text},
                        {"-", &style_dim_text}});
    }
    out += render_fitted_table(columns, rows, look.width, {2, 2, true, color});
    out += footer_line(look, plan_summary(plan));
    // Reached only when the plan has candidates, since the empty case returned earlier; the hint
    // is therefore never given when there is nothing to evict.
    if (plan.dry_run) {
        out += fmt::format("  {}\n", terminal::style_dim(color, "Hint: Remove '--dry-run' to execute file eviction and "
                                                             "reclaim disk space."));
    }
}

void render_prune_result_with(const terminal::OutputLook& look, std::string& out, const cache::PruneResult& result,
                              std::string_view address, std::string_view badge, const OptFolder& folder) {
    const bool color = look.color;
    if (!look.decorated()) {
        out += fmt::format("Account: {} ({})  Reclaimed: {}\n", safe(result.account), safe(address),
                           format_byte_size(result.reclaimed_bytes));
        if (result.evicted_count == 0) {
            out += "  No message bodies were evicted.\n";
            return;
        }
        std::string table = "FOLDER\tEVICTED\tRECLAIMED\n";
        // There is no filter here as there is for a plan: each folder in the result gets a row,
        // even one with an evicted count of 0.
        for (const auto& f : result.folders) {
            table += fmt::format("{}\t{}\t{}\n", shown_folder(f.folder), f.evicted_count,
                                 format_byte_size(f.reclaimed_bytes));
        }
        if (result.orphaned_files_deleted > 0) {
            table += fmt::format("{}\t{}\t{}\n", kOrphanedRow, result.orphaned_files_deleted,
                                 format_byte_size(result.orphaned_bytes_reclaimed));
        }
        out += align_columns(table, AlignedTableOptions{2, 2});
        out += result_summary(result) + "\n";
        return;
    }

    out += header_line(look, result.account, address, badge, "Storage Prune Bodies",
                       headline_with_folder(fmt::format("Reclaimed: {}", format_byte_size(result.reclaimed_bytes)),
                                            folder));
    if (result.evicted_count == 0) {
        out += "  " + terminal::style_grey(color, "No message bodies were evicted.") + "\n";
        out += footer_line(look, "0 bodies evicted \u00B7 0 B reclaimed");
        return;
    }
    std::vector<std::string> names;
    for (const auto& f : result.folders) names.push_back(f.folder);
    // Three columns against the plan's four, as a result has no kept figure; the cells below
    // follow this order.
    const std::vector<FittedColumn> columns = {
        {"FOLDER", false, folder_width(names, result.orphaned_files_deleted > 0), true, 6},
        {"EVICTED BODIES", true, 14},
        {"RECLAIMED", true, 14}};
    std::vector<std::vector<FittedCell>> rows;
    for (const auto& f : result.folders) {
        rows.push_back({{shown_folder(f.folder)},
                        {std::to_string(f.evicted_count), &style_bold_text},
                        {format_byte_size(f.reclaimed_bytes), &style_cyan_text}});
    }
    if (result.orphaned_files_deleted > 0) {
        rows.push_back({{std::string(kOrphanedRow), &style_grey_text},
                        {std::to_string(result.orphaned_files_deleted), &style_yellow_text},
                        {format_byte_size(result.orphaned_bytes_reclaimed), &style_yellow_text}});
    }
    out += render_fitted_table(columns, rows, look.width, {2, 2, true, color});
    out += footer_line(look, result_summary(result));
}

// Has no table: the outcome fits in one sentence, so both layouts share the strings built first
// and differ only in how they frame them.
void render_purge_result_with(const terminal::OutputLook& look, std::string& out, const cache::PurgeResult& result,
                              std::string_view address, std::string_view badge) {
    // The folder name is sanitized at this point because header_line and the plain line both
    // insert the title unchanged.
    std::string title =
        result.folder ? fmt::format("Storage Purge [Folder: {}]", safe(*result.folder)) : std::string("Storage Purge");
    std::string reclaimed = format_byte_size(result.reclaimed_bytes);
    // A folder purge counts headers and bodies separately, while a purge of the whole account
    // names the database and counts only bodies. This text becomes the footer or the last plain
    // line as it stands, hence the sanitizing here too.
    std::string success =
        result.folder
            ? fmt::format("Successfully purged folder '{}' ({} headers, {} bodies, {} reclaimed)", safe(*result.folder),
                          result.deleted_headers, result.deleted_bodies, reclaimed)
            : fmt::format("Successfully purged {} of local offline storage (database & {} bodies deleted)", reclaimed,
                          result.deleted_bodies);
    if (look.decorated()) {
        out += header_line(look, result.account, address, badge, title, fmt::format("Reclaimed: {}", reclaimed));
        out += footer_line(look, success);
        return;
    }
    out += fmt::format("Account: {} ({}) [{}]  Reclaimed: {}\n", safe(result.account), safe(address), title, reclaimed);
    out += success + "\n";
}

// This and the wrappers below ask for the look again on each call. Code that prints several
// reports and needs them all in one layout should fetch the look once and use the _with forms.
void render_storage_status(std::string& out, const cache::AccountStorageStats& stats, std::string_view badge,
                           const OptFolder& folder) {
    render_storage_status_with(terminal::output_look(), out, stats, badge, folder);
}
void render_orphaned_caches(std::string& out, const std::vector<cache::AccountStorageStats>& orphans) {
    render_orphaned_caches_with(terminal::output_look(), out, orphans);
}
void render_prune_plan(std::string& out, const cache::PrunePlan& plan, std::string_view address, std::string_view badge,
                       const OptFolder& folder) {
    render_prune_plan_with(terminal::output_look(), out, plan, address, badge, folder);
}
void render_prune_result(std::string& out, const cache::PruneResult& result, std::string_view address, std::string_view badge,
                         const OptFolder& folder) {
    render_prune_result_with(terminal::output_look(), out, result, address, badge, folder);
}
void render_purge_result(std::string& out, const cache::PurgeResult& result, std::string_view address, std::string_view badge) {
    render_purge_result_with(terminal::output_look(), out, result, address, badge);
}

}  // namespace qel::commands
