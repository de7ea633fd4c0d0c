#include "commands/storage_report.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "commands/helpers/list_framing.hpp"
#include "mail/dates.hpp"
#include "terminal/styles.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_safe.hpp"
#include "utils/imap_utf7.hpp"

namespace qel::commands {

namespace {

using terminal::display_width;
using terminal::pad_to_width;

constexpr std::string_view kDot = " \u00B7 ";
constexpr std::string_view kOrphanedRow = "[Orphaned Files]";

// Names from the server or the file system, made safe to show on a terminal.
std::string safe(std::string_view text) { return terminal::sanitize_for_terminal(text); }
std::string shown_folder(std::string_view stored) { return safe(utils::decode_imap_utf7(stored)); }

std::string right(std::string_view text, unsigned width) {
    unsigned shown = display_width(text);
    return shown >= width ? std::string(text) : std::string(width - shown, ' ') + std::string(text);
}

std::string header_line(bool color, std::string_view account, std::string_view address, std::string_view badge,
                        std::string_view title, std::string_view headline) {
    return terminal::style_grey(color, fmt::format("\u256D\u2500 {} ({}){}{}{}{}{}", safe(account), safe(address),
                                                badge_marker(badge), kDot, title, kDot, headline)) +
           "\n";
}

std::string footer_line(bool color, std::string_view summary) {
    return terminal::style_grey(color, fmt::format("\u2570\u2500 {}", summary)) + "\n";
}

std::string table_row(const std::vector<std::string>& cells) {
    std::string line = " ";
    for (const auto& cell : cells) {
        line += " ";
        line += cell;
        line += " ";
    }
    line.pop_back();
    return line;
}

std::string header_row(bool color, const std::vector<std::string>& cells) {
    return terminal::style_badge(color, table_row(cells)) + "\n";
}

unsigned folder_width(const std::vector<std::string>& stored_names, bool orphan_row) {
    unsigned width = orphan_row ? static_cast<unsigned>(kOrphanedRow.size()) : 0;
    for (const auto& name : stored_names) width = std::max(width, display_width(shown_folder(name)));
    return std::clamp(width, 10u, 26u);
}

std::string folder_cell(std::string_view stored, unsigned width) {
    return pad_to_width(terminal::truncate_to_width(shown_folder(stored), width), width);
}

std::string headline_with_folder(std::string value, const OptFolder& folder) {
    if (!folder) return value;
    return fmt::format("Folder: {}{}{}", safe(*folder), kDot, value);
}

std::string orphan_part(uint64_t bytes, uint64_t files) {
    if (files == 0) return "";
    return fmt::format("{}Orphaned: {} ({} files)", kDot, format_byte_size(bytes), files);
}

// The coverage's fraction names what it counts against: the server's messages, or the cached
// headers while the server's count is not known (as the percentage is computed).
std::string coverage_fraction(const cache::AccountStorageStats& s) {
    if (s.total_server_messages == 0 && s.total_headers != 0)
        return fmt::format("{}/{} cached headers", s.total_bodies, s.total_headers);
    return fmt::format("{}/{} server", s.total_bodies, s.total_server_messages);
}

std::string status_summary(const cache::AccountStorageStats& s) {
    return fmt::format("DB: {} (WAL: {}){}Bodies: {} ({} files){}{}Total: {}{}Coverage: {:.1f}% ({})",
                       format_byte_size(s.db_size_bytes), format_byte_size(s.wal_size_bytes), kDot,
                       format_byte_size(s.bodies_size_bytes), s.total_bodies,
                       orphan_part(s.orphaned_size_bytes, s.orphaned_files), kDot,
                       format_byte_size(s.total_size_bytes), kDot, s.offline_coverage_pct, coverage_fraction(s));
}

uint64_t total_kept(const cache::PrunePlan& plan) {
    uint64_t kept = 0;
    for (const auto& folder : plan.folders) kept += folder.kept_count;
    return kept;
}

std::string plan_summary(const cache::PrunePlan& plan) {
    return fmt::format("{} candidate bodies ({}){}{}{} kept{}", plan.total_candidates,
                       format_byte_size(plan.total_size_bytes),
                       orphan_part(plan.orphaned_size_bytes, plan.orphaned_files), kDot, total_kept(plan),
                       plan.dry_run ? fmt::format("{}[Dry Run: No files deleted]", kDot) : std::string());
}

std::string result_summary(const cache::PruneResult& result) {
    return fmt::format("Successfully evicted {} bodies ({}){}{}", result.evicted_count,
                       format_byte_size(result.reclaimed_bytes),
                       orphan_part(result.orphaned_bytes_reclaimed, result.orphaned_files_deleted),
                       result.wal_checkpoint_success ? fmt::format("{}Database WAL collapsed", kDot) : std::string());
}

}  // namespace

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


void render_storage_status_with(bool color, std::string& out, const cache::AccountStorageStats& s, std::string_view badge,
                                const OptFolder& folder) {
    const std::string cache_dir = safe(s.cache_dir.string());
    if (!color) {
        out += fmt::format("Account: {} ({})  Total: {}\n", safe(s.account), safe(s.username),
                           format_byte_size(s.total_size_bytes));
        if (!s.exists_on_disk) out += fmt::format("  No local cache on disk ({})\n", cache_dir);
        if (s.folders.empty()) {
            out += "  No folder metadata cached. Run 'qel sync' to synchronize.\n";
            return;
        }
        std::string table = "Folder\tServer\tHeaders\tBodies\tOffline %\tBody %\tUnread\tSize\tLast Synced\n";
        for (const auto& f : s.folders) {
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

    out += header_line(color, s.account, s.username, badge, "Storage",
                       headline_with_folder(format_byte_size(s.total_size_bytes), folder));
    if (!s.exists_on_disk) {
        out += terminal::style_grey(color, fmt::format("  No local cache on disk ({})", cache_dir)) + "\n";
    }
    if (s.folders.empty()) {
        out += terminal::style_grey(color, "  No folder metadata cached. Run 'qel sync' to synchronize.") + "\n";
        out += footer_line(color, "Zero cached messages");
        return;
    }
    std::vector<std::string> names;
    for (const auto& f : s.folders) names.push_back(f.folder);
    const unsigned w = folder_width(names, false);
    out += header_row(color, {pad_to_width("FOLDER", w), right("SERVER", 8), right("HEADERS", 8), right("BODIES", 8),
                              right("OFFLINE %", 9), right("BODY %", 8), right("UNREAD", 6), right("SIZE", 10),
                              pad_to_width("LAST SYNCED", 11)});
    for (const auto& f : s.folders) {
        std::string offline = fmt::format("{:>8.1f}%", f.offline_coverage_pct);
        offline = f.offline_coverage_pct >= 100.0 ? terminal::style_cyan(color, offline)
                  : f.offline_coverage_pct > 0.0  ? terminal::style_bold(color, offline)
                                                  : terminal::style_dim(color, offline);
        std::string ratio = fmt::format("{:>7.1f}%", f.body_ratio_pct);
        ratio = f.body_ratio_pct >= 100.0 ? terminal::style_bold(color, ratio)
                : f.body_ratio_pct > 0.0  ? terminal::style_yellow(color, ratio)
                                          : terminal::style_dim(color, ratio);
        std::string unread = f.unread > 0 ? terminal::style_cyan(color, right(std::to_string(f.unread), 6))
                                          : terminal::style_dim(color, right("-", 6));
        out += table_row({folder_cell(f.folder, w),
                          right(f.server_total == 0 ? std::string("-") : std::to_string(f.server_total), 8),
                          right(std::to_string(f.headers), 8), right(std::to_string(f.bodies), 8), offline, ratio,
                          unread, right(format_byte_size(f.bodies_size_bytes), 10),
                          pad_to_width(mail::format_relative_time(f.last_synced_timestamp), 11)}) +
               "\n";
    }
    out += footer_line(color, status_summary(s));
}

void render_orphaned_caches_with(bool color, std::string& out, const std::vector<cache::AccountStorageStats>& orphans) {
    if (color) {
        out += terminal::style_bold_yellow(color, "Orphaned / Unconfigured Caches:") + "\n";
    } else {
        out += "Orphaned / Unconfigured Caches:\n";
    }
    for (const auto& orphan : orphans) {
        out += fmt::format("  {}  ({} across {} files)\n", terminal::style_grey(color, safe(orphan.cache_dir.string())),
                           format_byte_size(orphan.total_size_bytes), orphan.orphaned_files);
    }
    if (color) {
        out += fmt::format(
            "  {}\n", terminal::style_dim(color, "Hint: Use 'qel storage clear --include-orphans' to reclaim this disk space."));
    }
}

void render_prune_plan_with(bool color, std::string& out, const cache::PrunePlan& plan, std::string_view address,
                            std::string_view badge, const OptFolder& folder) {
    auto shown = [](const cache::FolderPrunePlan& f) { return f.candidate_count > 0 || f.kept_count > 0; };
    if (!color) {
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
        if (plan.orphaned_files > 0) {
            table += fmt::format("{}\t{}\t{}\t-\n", kOrphanedRow, plan.orphaned_files,
                                 format_byte_size(plan.orphaned_size_bytes));
        }
        out += align_columns(table, AlignedTableOptions{2, 2});
        out += plan_summary(plan) + "\n";
        return;
    }

    out += header_line(color, plan.account, address, badge, plan.dry_run ? "Storage Prune (Dry Run)" : "Storage Prune",
                       headline_with_folder(fmt::format("Reclaimable: {}", format_byte_size(plan.total_size_bytes)),
                                            folder));
    if (plan.total_candidates == 0) {
        out += "  " + terminal::style_grey(color, "No cached message bodies matched the prune criteria.") + "\n";
        out += "  " + terminal::style_dim(color, "All cached bodies are within retention rules or sync windows.") + "\n";
        out += footer_line(color, "0 candidates \u00B7 0 B reclaimable");
        return;
    }
    std::vector<std::string> names;
    for (const auto& f : plan.folders) names.push_back(f.folder);
    const unsigned w = folder_width(names, plan.orphaned_files > 0);
    out += header_row(color, {pad_to_width("FOLDER", w), right("CANDIDATES", 12), right("RECLAIMABLE", 14),
                              right("KEPT", 10)});
    for (const auto& f : plan.folders) {
        if (!shown(f)) continue;
        std::string count = right(std::to_string(f.candidate_count), 12);
        std::string size = right(format_byte_size(f.candidate_size_bytes), 14);
        out += table_row({folder_cell(f.folder, w),
                          f.candidate_count > 0 ? terminal::style_bold(color, count) : terminal::style_dim(color, count),
                          f.candidate_size_bytes > 0 ? terminal::style_cyan(color, size) : terminal::style_dim(color, size),
                          terminal::style_dim(color, right(std::to_string(f.kept_count), 10))}) +
               "\n";
    }
    if (plan.orphaned_files > 0) {
        out += table_row({terminal::style_grey(color, pad_to_width(terminal::truncate_to_width(kOrphanedRow, w), w)),
                          terminal::style_yellow(color, right(std::to_string(plan.orphaned_files), 12)),
                          terminal::style_yellow(color, right(format_byte_size(plan.orphaned_size_bytes), 14)),
                          terminal::style_dim(color, right("-", 10))}) +
               "\n";
    }
    out += footer_line(color, plan_summary(plan));
    if (plan.dry_run) {
        out += fmt::format("  {}\n", terminal::style_dim(color, "Hint: Remove '--dry-run' to execute file eviction and "
                                                             "reclaim disk space."));
    }
}

void render_prune_result_with(bool color, std::string& out, const cache::PruneResult& result,
                              std::string_view address, std::string_view badge, const OptFolder& folder) {
    if (!color) {
        out += fmt::format("Account: {} ({})  Reclaimed: {}\n", safe(result.account), safe(address),
                           format_byte_size(result.reclaimed_bytes));
        if (result.evicted_count == 0) {
            out += "  No message bodies were evicted.\n";
            return;
        }
        std::string table = "FOLDER\tEVICTED\tRECLAIMED\n";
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

    out += header_line(color, result.account, address, badge, "Storage Prune Bodies",
                       headline_with_folder(fmt::format("Reclaimed: {}", format_byte_size(result.reclaimed_bytes)),
                                            folder));
    if (result.evicted_count == 0) {
        out += "  " + terminal::style_grey(color, "No message bodies were evicted.") + "\n";
        out += footer_line(color, "0 bodies evicted \u00B7 0 B reclaimed");
        return;
    }
    std::vector<std::string> names;
    for (const auto& f : result.folders) names.push_back(f.folder);
    const unsigned w = folder_width(names, result.orphaned_files_deleted > 0);
    out += header_row(color, {pad_to_width("FOLDER", w), right("EVICTED BODIES", 14), right("RECLAIMED", 14)});
    for (const auto& f : result.folders) {
        out += table_row({folder_cell(f.folder, w), terminal::style_bold(color, right(std::to_string(f.evicted_count), 14)),
                          terminal::style_cyan(color, right(format_byte_size(f.reclaimed_bytes), 14))}) +
               "\n";
    }
    if (result.orphaned_files_deleted > 0) {
        out += table_row({terminal::style_grey(color, pad_to_width(terminal::truncate_to_width(kOrphanedRow, w), w)),
                          terminal::style_yellow(color, right(std::to_string(result.orphaned_files_deleted), 14)),
                          terminal::style_yellow(color, right(format_byte_size(result.orphaned_bytes_reclaimed), 14))}) +
               "\n";
    }
    out += footer_line(color, result_summary(result));
}

void render_purge_result_with(bool color, std::string& out, const cache::PurgeResult& result,
                              std::string_view address, std::string_view badge) {
    std::string title =
        result.folder ? fmt::format("Storage Purge [Folder: {}]", safe(*result.folder)) : std::string("Storage Purge");
    std::string reclaimed = format_byte_size(result.reclaimed_bytes);
    std::string success =
        result.folder
            ? fmt::format("Successfully purged folder '{}' ({} headers, {} bodies, {} reclaimed)", safe(*result.folder),
                          result.deleted_headers, result.deleted_bodies, reclaimed)
            : fmt::format("Successfully purged {} of local offline storage (database & {} bodies deleted)", reclaimed,
                          result.deleted_bodies);
    if (color) {
        out += header_line(color, result.account, address, badge, title, fmt::format("Reclaimed: {}", reclaimed));
        out += footer_line(color, success);
        return;
    }
    out += fmt::format("Account: {} ({}) [{}]  Reclaimed: {}\n", safe(result.account), safe(address), title, reclaimed);
    out += success + "\n";
}

void render_storage_status(std::string& out, const cache::AccountStorageStats& stats, std::string_view badge,
                           const OptFolder& folder) {
    render_storage_status_with(terminal::color_enabled(), out, stats, badge, folder);
}
void render_orphaned_caches(std::string& out, const std::vector<cache::AccountStorageStats>& orphans) {
    render_orphaned_caches_with(terminal::color_enabled(), out, orphans);
}
void render_prune_plan(std::string& out, const cache::PrunePlan& plan, std::string_view address, std::string_view badge,
                       const OptFolder& folder) {
    render_prune_plan_with(terminal::color_enabled(), out, plan, address, badge, folder);
}
void render_prune_result(std::string& out, const cache::PruneResult& result, std::string_view address, std::string_view badge,
                         const OptFolder& folder) {
    render_prune_result_with(terminal::color_enabled(), out, result, address, badge, folder);
}
void render_purge_result(std::string& out, const cache::PurgeResult& result, std::string_view address, std::string_view badge) {
    render_purge_result_with(terminal::color_enabled(), out, result, address, badge);
}

}  // namespace qel::commands
