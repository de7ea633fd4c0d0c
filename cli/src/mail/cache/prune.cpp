/*
 * Frees disk space by deleting cached message bodies in two phases that share nothing but a
 * PrunePlan. plan_body_prune turns the criteria into a list of candidates: first bodies whose rows
 * in `emails` have has_body set, then files under `messages` that no row refers to.
 * apply_body_prune takes the sync lock, checks each listed path again, deletes it, and clears
 * has_body for the rows whose file really went. Doubt favours keeping a file: when the database
 * cannot be read, planning adds fewer candidates instead of failing.
 */
#include "mail/cache/prune.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/file_write.hpp"
#include "mail/cache/change_mark.hpp"
#include "mail/cache/paths.hpp"
#include "mail/cache/stats.hpp"
#include "mail/cache/sync_lock.hpp"
#include "unicode/imap_utf7.hpp"
#include "base/utf8.hpp"
#include "unicode/text.hpp"

namespace qel::cache {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRefusal =
    "Refusing to prune cache without explicit eviction criteria.\n"
    "Specify at least one criterion:\n"
    "  --older-than <DURATION>  (e.g. --older-than 30d)\n"
    "  --keep-latest <N>        (e.g. --keep-latest 10)\n"
    "  --orphans-only           (evict only unreferenced .eml files)\n"
    "  --all                    (evict all matching cached bodies in scope)\n"
    "\n"
    "Hint: Add '--dry-run' to preview reclaimable disk space without making changes.";

// Folder directory name -> UIDs that have a row, from every row of `emails`. None when the
// database exists but cannot be read completely: then no file can be called unreferenced.
std::optional<std::unordered_map<std::string, std::unordered_set<uint32_t>>> read_reference_table(const fs::path& dir) {
    std::unordered_map<std::string, std::unordered_set<uint32_t>> table;
    std::error_code ec;
    // symlink_status does not follow links, so a cache.db that is a link is neither not_found nor
    // regular and ends as "cannot tell", not as "no references".
    auto db_type = fs::symlink_status(dir / "cache.db", ec).type();
    if (db_type == fs::file_type::not_found) return table;  // no database: nothing refers to any file
    if (db_type != fs::file_type::regular) return std::nullopt;
    auto db = open_cache_read_only(dir / "cache.db", false);
    if (!db) return std::nullopt;
    auto rows = db->prepare("SELECT folder_name, uid FROM emails");
    if (!rows) return std::nullopt;
    // Remembers the directory name of each folder already seen, so folder_dir_name runs once per
    // folder and not once per row.
    std::unordered_map<std::string, std::string> dir_names;
    while (true) {
        auto stepped = rows->step();
        // A partial table is thrown away: the UIDs not yet read would make their body files look
        // unreferenced.
        if (!stepped) return std::nullopt;
        if (!*stepped) break;
        auto folder = rows->column_text(0);
        auto uid = rows->column_u32(1);
        if (!folder || !uid) return std::nullopt;
        auto known = dir_names.find(*folder);
        if (known == dir_names.end()) known = dir_names.emplace(*folder, folder_dir_name(*folder)).first;
        // Folders whose names map to the same directory share one set, so a UID from any of them
        // protects the file.
        table[known->second].insert(*uid);
    }
    return table;
}

// Ranks the stored bodies of each folder from newest to oldest and adds those that meet every
// criterion. A missing or unopenable database adds nothing and is not reported.
void plan_folders(const fs::path& dir, const std::string& cache_key, const PruneOptions& options,
                  std::optional<int64_t> cutoff, uint64_t keep, PrunePlan& plan) {
    std::error_code ec;
    if (fs::symlink_status(dir / "cache.db", ec).type() != fs::file_type::regular) return;
    auto db = open_cache_read_only(dir / "cache.db", true);
    if (!db) return;

    std::vector<std::string> names;
    if (auto query = db->prepare("SELECT DISTINCT folder_name FROM emails")) {
        while (true) {
            auto stepped = query->step();
            if (!stepped || !*stepped) break;
            if (auto name = query->column_text(0)) names.push_back(*name);
        }
    }
    // The request goes in twice, as typed and decoded from IMAP's modified UTF-7, so either
    // spelling can match a cached name.
    if (options.folder) filter_folders_by_name(names, *options.folder, imap::decode_imap_utf7(*options.folder));
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        // Only rows with a body are ranked, so `keep` counts stored bodies and not messages. The
        // UID breaks ties between equal dates, which keeps the ranking stable from one run to the
        // next.
        auto rows = db->prepare(
            "SELECT uid, date_timestamp, read, has_body FROM emails WHERE folder_name = ?1 AND has_body = 1 "
            "ORDER BY date_timestamp DESC, uid DESC");
        if (!rows) continue;
        FolderPrunePlan folder;
        folder.folder = name;
        if (rows->bind(name)) {
            uint64_t index = 0;
            while (true) {
                auto stepped = rows->step();
                if (!stepped || !*stepped) break;
                auto uid = rows->column_u32(0);
                auto date = rows->column_i64(1);
                auto read = rows->column_i64(2);
                // Skipped before the index moves on, so an unreadable row does not use up one of
                // the kept places.
                if (!uid || !date || !read) continue;
                // The position is taken before the unread and age tests, so unread bodies also
                // fill kept places. With keep = 2 and rows unread, read, read, read, positions 0
                // and 1 stay and positions 2 and 3 can go.
                uint64_t position = index++;
                // All three conditions must hold: outside the newest `keep`, read unless unread
                // ones are included, and strictly older than the cutoff if there is one. With
                // `--all` alone, keep is 0 and there is no cutoff, so every read body is selected
                // while unread ones stay.
                bool selected = position >= keep && (options.include_unread || *read != 0) &&
                                (!cutoff || *date < *cutoff);
                if (!selected) {
                    folder.kept_count += 1;
                    continue;
                }
                auto path = cached_body_path(cache_key, name, *uid);
                // A row whose file is already gone counts neither as kept nor as a candidate.
                if (fs::symlink_status(path, ec).type() != fs::file_type::regular) continue;
                PruneCandidate candidate;
                candidate.folder = name;
                candidate.path = path;
                candidate.size_bytes = file_size_or_zero(path);
                candidate.date_timestamp = *date;
                candidate.uid = *uid;
                folder.candidate_count += 1;
                folder.candidate_size_bytes += candidate.size_bytes;
                plan.candidates.push_back(std::move(candidate));
            }
        }
        plan.folders.push_back(std::move(folder));
    }
}

void plan_orphans(const fs::path& dir, const PruneOptions& options, PrunePlan& plan) {
    const fs::path messages = dir / "messages";
    if (!is_real_directory(messages)) return;
    auto references = read_reference_table(dir);
    if (!references) return;  // an unreadable database never makes bodies look orphaned
    // A running sync writes body files before their rows: those are not orphans.
    const bool syncing = sync_lock_held_elsewhere(plan.cache_key);

    // The directory names a folder request may stand for, from the typed and the decoded spelling.
    // They are compared with the names on disk, since an orphan may have no row left to give its
    // folder name.
    std::optional<std::pair<std::string, std::string>> scope;
    if (options.folder) {
        scope.emplace(folder_dir_name(*options.folder), folder_dir_name(imap::decode_imap_utf7(*options.folder)));
    }
    std::error_code ec;
    // The error_code forms keep a vanished or unreadable directory from throwing; candidates found
    // up to that point stay in the plan.
    fs::directory_iterator folders(messages, ec);
    if (ec) return;
    for (; folders != fs::directory_iterator(); folders.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // A link to a directory has the type symlink here, so the walk does not leave the cache
        // through it.
        if (folders->symlink_status(entry_ec).type() != fs::file_type::directory || entry_ec) continue;
        std::string dir_name = file_name_text(folders->path());
        if (scope && !base::equal_ignoring_ascii_case(dir_name, scope->first) && !base::equal_ignoring_ascii_case(dir_name, scope->second)) continue;
        // May be end() when no row belongs to this directory; then each recognised body file in it
        // counts as an orphan, unless a sync is running.
        auto referenced = references->find(dir_name);
        fs::directory_iterator files(folders->path(), entry_ec);
        if (entry_ec) continue;
        for (; files != fs::directory_iterator(); files.increment(entry_ec)) {
            if (entry_ec) break;
            std::error_code file_ec;
            if (files->symlink_status(file_ec).type() != fs::file_type::regular || file_ec) continue;
            // The name decides among three cases. An unrecognised name is taken only if it is a
            // leftover temporary file; a recognised one stays while a sync runs or when a row has
            // its UID; a recognised one without a UID cannot be matched to a row and so is an
            // orphan.
            auto name = parse_body_file_name(file_name_text(files->path()));
            std::optional<base::LeftoverFile> leftover;
            if (!name.recognised) {
                // A temporary file of a killed write is unreferenced too; one still being written is not.
                leftover = base::leftover_temporary(files->path());
                if (!leftover) continue;
            } else if (syncing ||
                       (name.uid && referenced != references->end() && referenced->second.count(*name.uid) != 0)) {
                continue;
            }
            PruneCandidate candidate;
            candidate.folder = dir_name;
            candidate.path = files->path();
            candidate.size_bytes = leftover ? leftover->bytes : file_size_or_zero(files->path());
            // 0 only fills the field when the name holds no UID; applying the plan does not use
            // the UID of an orphan.
            candidate.uid = name.uid.value_or(0);
            candidate.is_orphan = true;
            plan.orphaned_files += 1;
            plan.orphaned_size_bytes += candidate.size_bytes;
            plan.candidates.push_back(std::move(candidate));
        }
    }
}

// Opens the cache for a write of its own; none when it cannot be opened.
std::optional<CacheDb> open_for_update(const fs::path& db_path) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and that handle still has to be
        // closed.
        if (raw != nullptr) sqlite3_close_v2(raw);
        return std::nullopt;
    }
    // Makes a statement that meets another connection's lock wait for a while instead of failing
    // at once.
    sqlite3_busy_timeout(raw, busy_timeout_ms());
    return CacheDb(raw, db_path, std::string());
}

void forget_synced_windows(const fs::path& db_path) {
    if (auto db = open_for_update(db_path)) (void)forget_change_marks(*db, std::nullopt);
}

// Clears has_body for the deleted bodies in a single transaction, so many rows cost one commit.
// The rows themselves stay. If the database cannot be opened, wal_checkpoint_success keeps its
// default of false.
void update_rows(const fs::path& db_path, const std::vector<std::pair<std::string, uint32_t>>& rows,
                 PruneResult& result) {
    auto opened = open_for_update(db_path);
    if (!opened) return;
    CacheDb& db = *opened;
    if (db.exec("BEGIN DEFERRED")) {
        if (auto update = db.prepare("UPDATE emails SET has_body = 0 WHERE folder_name = ?1 AND uid = ?2")) {
            for (const auto& [folder, uid] : rows) {
                if (update->bind(folder, uid)) (void)update->run();
                // SQLite rejects new bindings on a statement that has been stepped and not reset,
                // so this must come before the next round's bind.
                sqlite3_reset(update->raw());
                sqlite3_clear_bindings(update->raw());
            }
        }
        // A failed COMMIT can leave the transaction open; the rollback ends it before the
        // checkpoint.
        if (!db.exec("COMMIT")) (void)db.exec("ROLLBACK");
    }
    // Has to come after the transaction, because a checkpoint cannot run inside one. TRUNCATE also
    // cuts the WAL file to zero bytes once its content is in the database.
    result.wal_checkpoint_success = db.exec("PRAGMA wal_checkpoint(TRUNCATE);").ok();
}

}  // namespace

// Splits the trimmed text into leading digits and a unit, with spaces allowed between them. "30d"
// gives 30 * 86400 = 2592000, and "2 weeks" gives 2 * 604800 = 1209600.
Result<uint64_t> parse_prune_duration(const std::string& text) {
    std::string trimmed = unicode::trim(text);
    if (trimmed.empty()) return make_error("Duration string cannot be empty");
    size_t digits = 0;
    while (digits < trimmed.size() && trimmed[digits] >= '0' && trimmed[digits] <= '9') ++digits;
    // Only digits, such as "30": refused, because no unit is assumed.
    if (digits == trimmed.size()) {
        return make_error(fmt::format("Missing time unit in duration '{}' (e.g. 30d, 12w, 6m, 1y)", text));
    }
    std::string number_text = trimmed.substr(0, digits);
    uint64_t number = 0;
    // Text without leading digits, such as "abc" or "-5d", leaves number_text empty and is
    // reported as an invalid number.
    bool overflow = number_text.empty();
    for (char c : number_text) {
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since the product itself would wrap. At 1844674407370955161 a
        // next digit of 5 still fits, giving exactly the uint64 maximum, while a 6 is refused.
        if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            overflow = true;
            break;
        }
        number = number * 10 + digit;
    }
    if (overflow) return make_error(fmt::format("Invalid number '{}' in duration '{}'", number_text, text));
    if (number == 0) return make_error("Duration must be greater than zero");
    std::string unit = base::ascii_lowered(unicode::trim(std::string_view(trimmed).substr(digits)));
    uint64_t seconds = 0;
    // "m" means months, not minutes. Months count as 30 days and years as 365, so "12m" is 360
    // days and shorter than "1y".
    if (unit == "d" || unit == "day" || unit == "days") seconds = 86400;
    else if (unit == "w" || unit == "week" || unit == "weeks") seconds = 604800;
    else if (unit == "m" || unit == "month" || unit == "months") seconds = 2592000;
    else if (unit == "y" || unit == "year" || unit == "years") seconds = 31536000;
    else {
        return make_error(fmt::format(
            "Unknown duration unit '{}'. Supported units: d (days), w (weeks), m (months), y (years)", unit));
    }
    // Saturate instead of wrapping: a wrapped product could put the cutoff after now and select
    // bodies the request meant to keep.
    if (number > std::numeric_limits<uint64_t>::max() / seconds) return std::numeric_limits<uint64_t>::max();
    return number * seconds;
}

Result<PrunePlan> plan_body_prune(const std::string& account, const std::string& cache_key,
                                  const PruneOptions& options, int64_t now) {
    // A folder, include_unread or dry_run alone is not a criterion. `--keep-latest 0` is one,
    // because the test asks whether a value was given, not what it is.
    if (!options.older_than && !options.keep_latest && !options.orphans_only && !options.all) {
        return make_error(kRefusal);
    }
    std::optional<int64_t> cutoff;
    if (options.older_than) {
        auto seconds = parse_prune_duration(*options.older_than);
        if (!seconds) return make_error(seconds.error());
        // now - seconds, saturating at the lower limit of int64.
        const auto lowest = std::numeric_limits<int64_t>::min();
        // Unsigned arithmetic gives the exact distance, where a signed subtraction would overflow
        // for any now of 0 or more. With now = 1000000000 and "30d" the cutoff is 997408000. A
        // saturated duration reaches the lower limit, and no date is below that, so nothing is
        // selected.
        uint64_t room = static_cast<uint64_t>(now) - static_cast<uint64_t>(lowest);  // now - lowest, as unsigned
        cutoff = *seconds >= room ? lowest : static_cast<int64_t>(static_cast<uint64_t>(now) - *seconds);
    }
    // An age limit given alone still protects the 10 newest bodies of each folder; adding
    // `--keep-latest 0` lifts that. `all` changes neither value, so `--all --older-than 30d` keeps
    // both the cutoff and the 10.
    uint64_t keep = options.keep_latest ? *options.keep_latest : (options.older_than ? 10 : 0);

    PrunePlan plan;
    plan.account = account;
    plan.cache_key = cache_key;
    plan.dry_run = options.dry_run;
    const fs::path dir = account_cache_dir(cache_key);
    // An account without a cache directory gives an empty plan, not an error.
    if (!is_real_directory(dir)) return plan;

    // This order puts the row-backed candidates ahead of the orphans in plan.candidates.
    if (!options.orphans_only) plan_folders(dir, cache_key, options, cutoff, keep, plan);
    plan_orphans(dir, options, plan);

    for (const auto& candidate : plan.candidates) {
        plan.total_candidates += 1;
        plan.total_size_bytes += candidate.size_bytes;
    }
    std::sort(plan.folders.begin(), plan.folders.end(),
              [](const auto& a, const auto& b) { return a.folder < b.folder; });
    return plan;
}

Result<PruneResult> apply_body_prune(const std::string& account, const std::string& cache_key,
                                     const PrunePlan& plan) {
    PruneResult result;
    result.account = account;
    result.cache_key = cache_key;
    // Returns before the lock is asked for, so an empty plan succeeds even during a sync.
    // plan.dry_run is not examined in this function: a caller that wants a preview must stop at
    // the plan.
    if (plan.candidates.empty()) return result;

    // Two outcomes are kept apart: an error when the lock could not be tried, and an empty
    // optional when another process holds it. The lock stays in scope until the return, covering
    // both the deletions and the row updates.
    auto lock = acquire_sync_lock(cache_key);
    if (!lock) return make_error(lock.error());
    if (!lock->has_value()) return make_error(kPruneBusyText);

    const fs::path db_path = account_cache_dir(cache_key) / "cache.db";
    std::error_code probe;
    // open_for_update creates a missing database, so both uses below depend on this check to avoid
    // leaving a new, empty cache.db behind.
    const bool has_db = fs::symlink_status(db_path, probe).type() == fs::file_type::regular;
    // A sync trusts the bodies of a folder's last synced window without looking at them again:
    // before any body goes, every folder of the account is told to look again.
    if (has_db) forget_synced_windows(db_path);

    std::map<std::string, FolderPruneResult> folders;
    std::vector<std::pair<std::string, uint32_t>> rows;
    for (const auto& candidate : plan.candidates) {
        std::error_code ec;
        // Not followed through links: only the cache's own regular files are deleted.
        if (fs::symlink_status(candidate.path, ec).type() != fs::file_type::regular) continue;
        // Measured before the removal; the planned size stands in if this fails.
        auto size = fs::file_size(candidate.path, ec);
        uint64_t bytes = ec ? candidate.size_bytes : static_cast<uint64_t>(size);
        // remove returns false for a file that is already gone. Such a file is not counted, and
        // its row is left alone.
        if (!fs::remove(candidate.path, ec) || ec) continue;
        result.evicted_count += 1;
        result.reclaimed_bytes += bytes;
        // Orphans count in the overall totals but get no folder entry and no row update: their
        // `folder` is a directory name, not a cached folder name.
        if (candidate.is_orphan) {
            result.orphaned_files_deleted += 1;
            result.orphaned_bytes_reclaimed += bytes;
            continue;
        }
        auto& folder = folders[candidate.folder];
        folder.folder = candidate.folder;
        folder.evicted_count += 1;
        folder.reclaimed_bytes += bytes;
        // Noted only after a successful removal, so has_body is not cleared for a body that is
        // still on disk.
        rows.emplace_back(candidate.folder, candidate.uid);
    }

    if (!rows.empty() && has_db) {
        update_rows(db_path, rows, result);
    }
    // The map is ordered by key, so the folder results come out sorted by name.
    for (auto& entry : folders) result.folders.push_back(std::move(entry.second));
    return result;
}

// Keeps the matching names in their order. When nothing matches the list ends up empty, and
// planning then finds no folder to prune.
void filter_folders_by_name(std::vector<std::string>& folders, std::string_view requested,
                            std::string_view decoded_requested) {
    std::erase_if(folders, [&](const std::string& name) {
        return !folder_matches_request(name, requested, decoded_requested);
    });
}

}  // namespace qel::cache
