/*
 * Measures account caches on disk by matching the rows of cache.db against the body files stored
 * beside it. For one account, the database pass builds a table of folders and the set of directory
 * names they own; the later walk of messages uses that set to tell leftover directories from known
 * ones. Both passes add to the same orphan counters, and the totals are summed last, from the
 * folders that survive the name filter. Cache directories of no configured account get a coarser
 * record from file sizes alone. The helpers further down hold the shared rules for names, links
 * and opening the database.
 */
#include "mail/cache/stats.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii.hpp"
#include "base/file_write.hpp"
#include "mail/cache/paths.hpp"
#include "mail/cache/sync_lock.hpp"
#include "platform/dirs.hpp"
#include "unicode/imap_utf7.hpp"
#include "base/utf8.hpp"

namespace qel::cache {

namespace fs = std::filesystem;

namespace {

// Steps through every row of a prepared query; a failed step ends it like the last row.
template <class OnRow>
void for_each_row(Statement& statement, OnRow on_row) {
    while (true) {
        auto stepped = statement.step();
        if (!stepped || !*stepped) return;
        on_row(statement);
    }
}

// Needs the final body and header counts. A folder known only from its emails rows has
// server_total 0, so its coverage falls back to the headers: 30 bodies of 40 headers give 75.0 for
// both figures.
void fill_percentages(FolderStorageStats& folder) {
    folder.offline_coverage_pct = folder.server_total != 0 ? storage_percentage(folder.bodies, folder.server_total)
                                                           : storage_percentage(folder.bodies, folder.headers);
    folder.body_ratio_pct = storage_percentage(folder.bodies, folder.headers);
}

// The account percentages come from the sums and are not an average of the folders: 10 bodies of
// 10 server messages in one folder and 0 of 90 in another give 10.0, not 50.0.
void add_sizes_and_totals(AccountStorageStats& stats) {
    stats.total_server_messages = 0;
    stats.total_headers = 0;
    stats.total_bodies = 0;
    stats.bodies_size_bytes = 0;
    for (const auto& folder : stats.folders) {
        stats.total_server_messages += folder.server_total;
        stats.total_headers += folder.headers;
        stats.total_bodies += folder.bodies;
        stats.bodies_size_bytes += folder.bodies_size_bytes;
    }
    stats.offline_coverage_pct = stats.total_server_messages != 0
                                     ? storage_percentage(stats.total_bodies, stats.total_server_messages)
                                     : storage_percentage(stats.total_bodies, stats.total_headers);
    stats.body_ratio_pct = storage_percentage(stats.total_bodies, stats.total_headers);
}

// The request goes to the filter both as typed and decoded, so a folder can be asked for by its
// stored or its readable name. Without a request the whole list stays.
void sort_and_filter(std::vector<FolderStorageStats>& folders, const std::optional<std::string>& requested) {
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.folder < b.folder; });
    if (requested) filter_folder_stats_by_name(folders, *requested, imap::decode_imap_utf7(*requested));
}

// Counts the body files of one folder directory against the folder's cached UIDs.
// `syncing`: a sync is running, whose body files come before their rows; no file without a row
// is called orphaned then.
void scan_folder_bodies(const fs::path& dir, const std::unordered_set<uint32_t>& uids, bool syncing,
                        FolderStorageStats& folder, AccountStorageStats& stats) {
    if (!is_real_directory(dir)) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // The type of the entry itself, not of a link's target: a link is counted neither as a
        // body nor as an orphan.
        auto type = it->symlink_status(entry_ec).type();
        if (entry_ec || type != fs::file_type::regular) continue;
        auto name = parse_body_file_name(file_name_text(it->path()));
        if (!name.recognised) {
            // What a killed write left behind belongs to nothing; a write still running is not counted.
            if (auto leftover = base::leftover_temporary(it->path())) {
                stats.orphaned_files += 1;
                stats.orphaned_size_bytes += leftover->bytes;
            }
            continue;
        }
        uint64_t size = file_size_or_zero(it->path());
        // A name like "abc.eml" is recognised but gives no UID, so it takes the orphan branch,
        // just as "7.eml" does when the folder has no row with UID 7.
        if (name.uid && uids.count(*name.uid) != 0) {
            folder.bodies += 1;
            folder.bodies_size_bytes += size;
        } else if (!syncing) {
            stats.orphaned_files += 1;
            stats.orphaned_size_bytes += size;
        }
    }
}

// Collects the folder names first, then counts rows and files for each. The folders table brings
// server totals and sync times; names found only in emails join with zeros there. A query that
// cannot be prepared is skipped and the others still run.
void read_database_folders(CacheDb& db, const std::string& cache_key, bool syncing,
                           std::map<std::string, FolderStorageStats>& table,
                           std::unordered_set<std::string>& known_dirs, AccountStorageStats& stats) {
    if (auto folders = db.prepare("SELECT folder_name, total_messages, last_synced_timestamp FROM folders "
                                  "ORDER BY folder_name ASC")) {
        for_each_row(*folders, [&](Statement& row) {
            auto name = row.column_text(0);
            auto total = row.column_u32(1);
            auto synced = row.column_i64(2);
            if (!name || !total || !synced) return;
            FolderStorageStats folder;
            folder.folder = *name;
            folder.server_total = *total;
            folder.last_synced_timestamp = *synced;
            table.emplace(*name, std::move(folder));
        });
    }
    if (auto names = db.prepare("SELECT DISTINCT folder_name FROM emails")) {
        for_each_row(*names, [&](Statement& row) {
            auto name = row.column_text(0);
            // A folder that already came from the folders table keeps its server total and sync
            // time.
            if (!name || table.count(*name) != 0) return;
            FolderStorageStats folder;
            folder.folder = *name;
            table.emplace(*name, std::move(folder));
        });
    }
    for (auto& entry : table) {
        const auto& name = entry.first;
        auto& folder = entry.second;  // a plain reference: lambdas may not capture bindings in clang 14
        // One set per folder, because an IMAP UID is unique only within its mailbox.
        std::unordered_set<uint32_t> uids;
        if (auto rows = db.prepare("SELECT uid, read FROM emails WHERE folder_name = ?1"); rows && rows->bind(name)) {
            for_each_row(*rows, [&](Statement& row) {
                auto uid = row.column_u32(0);
                auto read = row.column_i32(1);
                if (!uid || !read) return;
                uids.insert(*uid);
                folder.headers += 1;
                if (*read == 0) folder.unread += 1;
            });
        }
        // The directory name is noted even if the scan finds nothing, so the later walk of
        // messages does not count this folder's orphans again. The scan needs the complete UID
        // set, and the percentages need the scan's body counts.
        known_dirs.insert(folder_dir_name(name));
        scan_folder_bodies(folder_body_dir(cache_key, name), uids, syncing, folder, stats);
        fill_percentages(folder);
    }
}

}  // namespace

// Adds up the sums of the inner directories. One that cannot be opened adds nothing, and one that
// fails midway keeps what was counted until then.
DirSize dir_size(const fs::path& dir) {
    DirSize total;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return total;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        auto link_type = it->symlink_status(entry_ec).type();
        if (entry_ec) continue;
        if (link_type == fs::file_type::directory) {
            auto inner = dir_size(it->path());
            total.files += inner.files;
            total.bytes += inner.bytes;
            continue;
        }
        // Only a link needs the second lookup, which follows it. A link to a directory or to a
        // missing target does not come out as a regular file and is left out.
        auto type = link_type == fs::file_type::symlink ? it->status(entry_ec).type() : link_type;
        if (!entry_ec && type == fs::file_type::regular) {
            total.files += 1;
            total.bytes += file_size_or_zero(it->path());
        }
    }
    return total;
}

// Multiplying by 100 twice gives hundredths of a percent, which rounding makes whole: 1 of 3
// becomes 3333.33, then 3333, then 33.33. There is no upper limit: 3 of 2 gives 150.0.
double storage_percentage(uint64_t n, uint64_t d) {
    if (d == 0) return 0.0;
    double value = static_cast<double>(n) / static_cast<double>(d);
    value = value * 100.0;
    value = value * 100.0;
    return std::round(value) / 100.0;
}

AccountStorageStats account_storage_stats(const std::string& account, const std::string& username,
                                          const std::string& cache_key, const std::optional<std::string>& folder) {
    AccountStorageStats stats;
    stats.account = account;
    stats.username = username;
    stats.cache_key = cache_key;
    stats.cache_dir = account_cache_dir(cache_key);
    const fs::path& dir = stats.cache_dir;

    std::error_code ec;
    // Even without a directory the result carries the account's names and the path that was looked
    // at.
    if (!fs::is_directory(dir, ec)) return stats;
    stats.exists_on_disk = true;

    std::map<std::string, FolderStorageStats> table;
    std::unordered_set<std::string> known_dirs;
    // Asked once, before the database and the files are read, so both walks go by the same answer.
    const bool syncing = sync_lock_held_elsewhere(cache_key);
    // If the database is missing or does not open, known_dirs stays empty, and outside a sync the
    // walk below counts each directory under messages as orphaned.
    if (fs::is_regular_file(dir / "cache.db", ec)) {
        if (auto db = open_cache_read_only(dir / "cache.db", true)) {
            read_database_folders(*db, cache_key, syncing, table, known_dirs, stats);
        }
    }
    // Measured after the connection is closed: closing folds a write-ahead log left by an
    // interrupted sync into the database, so the same cache gives the same figures every time.
    uint64_t db_size = file_size_or_zero(dir / "cache.db");
    uint64_t wal_size = file_size_or_zero(dir / "cache.db-wal");
    uint64_t shm_size = file_size_or_zero(dir / "cache.db-shm");

    const fs::path messages = dir / "messages";
    if (is_real_directory(messages)) {
        fs::directory_iterator it(messages, ec);
        if (!ec) {
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                std::error_code entry_ec;
                auto type = it->symlink_status(entry_ec).type();
                if (entry_ec) continue;
                if (type == fs::file_type::directory) {
                    // Known directories were already scanned file by file; measuring them here
                    // would count their files twice. During a sync an unknown directory may hold
                    // bodies whose rows are still to come.
                    if (syncing || known_dirs.count(file_name_text(it->path())) != 0) continue;
                    auto inner = dir_size(it->path());
                    stats.orphaned_files += inner.files;
                    stats.orphaned_size_bytes += inner.bytes;
                } else if (type == fs::file_type::regular) {
                    // A loose file directly under messages is counted as orphaned whether or not a
                    // sync runs.
                    stats.orphaned_files += 1;
                    stats.orphaned_size_bytes += file_size_or_zero(it->path());
                }
            }
        }
    }

    for (auto& entry : table) stats.folders.push_back(std::move(entry.second));
    // Filtering waits until the scans are done, so the orphan figures cover the whole account
    // whichever folder was asked for. The sums that follow cover only the folders left.
    sort_and_filter(stats.folders, folder);
    add_sizes_and_totals(stats);
    stats.db_size_bytes = db_size;
    stats.wal_size_bytes = wal_size + shm_size;
    // With a folder requested, this adds that folder's bodies to the whole database and all
    // orphans of the account.
    stats.total_size_bytes = db_size + wal_size + shm_size + stats.bodies_size_bytes + stats.orphaned_size_bytes;
    return stats;
}

std::vector<AccountStorageStats> storage_overview(const std::vector<std::string>& cache_keys) {
    std::vector<AccountStorageStats> orphans;
    auto root = platform::cache_dir();
    if (!root) return orphans;
    std::error_code ec;
    if (!fs::is_directory(*root, ec)) return orphans;
    fs::directory_iterator it(*root, ec);
    if (ec) return orphans;

    std::set<std::string> configured;
    // Keys are turned into directory names first, since those are what the walk below compares
    // with.
    for (const auto& key : cache_keys) configured.insert(cache_key_dir_name(key));

    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = file_name_text(it->path());
        if (configured.count(name) != 0) continue;
        // Only directories this program made as account caches count; other entries in the
        // cache root (a user's own files, links) are neither reported nor ever removed.
        if (!looks_like_account_cache(it->path())) continue;
        AccountStorageStats record;
        // The directory name stands in for account, user and key. The prefix is the same for each
        // record, so sorting by account sorts by directory name.
        record.account = "orphaned:" + name;
        record.username = name;
        record.cache_key = name;
        record.cache_dir = it->path();
        record.exists_on_disk = true;
        record.is_orphaned = true;
        auto size = dir_size(it->path());
        uint64_t db = file_size_or_zero(it->path() / "cache.db");
        uint64_t wal = file_size_or_zero(it->path() / "cache.db-wal");
        uint64_t shm = file_size_or_zero(it->path() / "cache.db-shm");
        record.db_size_bytes = db;
        record.wal_size_bytes = wal + shm;
        uint64_t database = db + wal + shm;
        // Whatever is not database counts as bodies, the lock file included: 1000 bytes in all
        // with 300 of database give 700. The files are measured after the walk and may have grown
        // since, so the comparison keeps the unsigned subtraction from wrapping.
        record.bodies_size_bytes = size.bytes > database ? size.bytes - database : 0;
        record.orphaned_files = size.files;
        // The whole directory is orphaned, so the database and body sizes are parts of this figure
        // and must not be added to it.
        record.orphaned_size_bytes = size.bytes;
        record.total_size_bytes = size.bytes;
        orphans.push_back(std::move(record));
    }
    std::sort(orphans.begin(), orphans.end(), [](const auto& a, const auto& b) { return a.account < b.account; });
    return orphans;
}

// Compares the stored name and then its decoding with both forms of the request. A stored
// "Entw&APw-rfe" matches "entwürfe", but not "ENTWÜRFE", whose "Ü" is outside ASCII. The name is
// decoded only when the direct comparisons fail.
bool folder_matches_request(std::string_view name, std::string_view requested, std::string_view decoded_requested) {
    if (base::equal_ignoring_ascii_case(name, requested) || base::equal_ignoring_ascii_case(name, decoded_requested)) return true;
    std::string decoded = imap::decode_imap_utf7(name);
    return base::equal_ignoring_ascii_case(decoded, requested) || base::equal_ignoring_ascii_case(decoded, decoded_requested);
}

void filter_folder_stats_by_name(std::vector<FolderStorageStats>& folders, std::string_view requested,
                                 std::string_view decoded_requested) {
    std::erase_if(folders, [&](const FolderStorageStats& folder) {
        return !folder_matches_request(folder.folder, requested, decoded_requested);
    });
}

// The suffix must match exactly, so "7.EML" is not recognised. After that, the early returns leave
// recognised set without a UID, as for "+.eml" or "x.eml". Leading zeros are accepted: "007.eml"
// gives 7.
BodyFileName parse_body_file_name(std::string_view name) {
    BodyFileName result;
    constexpr std::string_view suffix = ".eml";
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return result;
    result.recognised = true;
    std::string_view number = name.substr(0, name.size() - suffix.size());
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty()) return result;
    uint64_t value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return result;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the name is:
        // 4294967295 passes, 4294967296 is refused at its last digit.
        if (value > UINT32_MAX) return result;
    }
    result.uid = static_cast<uint32_t>(value);
    return result;
}

// The error code needs no check: a failed lookup gives a type other than directory.
bool is_real_directory(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

bool looks_like_account_cache(const fs::path& dir) {
    if (!is_real_directory(dir)) return false;
    std::error_code ec;
    // One of these is enough, so a cache whose database was deleted is still known by its lock
    // file or log. Links with these names do not count.
    for (const char* name : {"cache.db", "cache.db-wal", "sync.lock"}) {
        if (fs::symlink_status(dir / name, ec).type() == fs::file_type::regular) return true;
    }
    return is_real_directory(dir / "messages");
}

uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    // The type is checked first because file_size is implementation-defined for things like
    // directories.
    if (ec || !fs::is_regular_file(status)) return 0;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

// The replacement cannot be undone, so callers keep using the path itself to open or measure an
// entry.
std::string file_name_text(const fs::path& path) { return base::utf8_lossy(path.filename().native()); }

std::optional<CacheDb> open_cache_read_only(const fs::path& db_path, bool busy_timeout) {
    sqlite3* raw = nullptr;
    // Read-write, although only queries run: a read-only connection creates cache.db-wal and
    // cache.db-shm when the database uses a write-ahead log but may not remove them, so every
    // look would leave them behind. A read-write connection that is the last one to close
    // checkpoints and removes both, as the cache's own connections do. No CREATE: a missing
    // database stays missing. No URI flag: a cache root named "file:..." stays a plain name.
    int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed.
        if (raw != nullptr) sqlite3_close_v2(raw);
        return std::nullopt;
    }
    // Without a timeout a locked database makes a query fail at once, which for_each_row takes for
    // the end of the rows.
    if (busy_timeout) sqlite3_busy_timeout(raw, busy_timeout_ms());
    return std::optional<CacheDb>(std::in_place, raw, db_path, std::string());
}

}  // namespace qel::cache
