#pragma once
// How much of each account's cache is on disk: database files, per-folder header and body
// counts, body coverage, and body files no cached message refers to. Read-only: nothing here
// changes what the cache holds, holds the sync lock or talks to a server, and nothing
// fails: unreadable files count 0 bytes, unreadable directories and rows are skipped. While a
// sync runs, body files without a row are not called orphaned (the sync writes them first).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mail/cache/sqlite_db.hpp"

namespace qel::cache {

struct FolderStorageStats {
    std::string folder;  // as the cache stores it (modified UTF-7, not decoded)
    uint32_t server_total = 0;
    uint32_t headers = 0;
    uint32_t bodies = 0;
    double offline_coverage_pct = 0.0;
    double body_ratio_pct = 0.0;
    uint32_t unread = 0;
    uint64_t bodies_size_bytes = 0;
    int64_t last_synced_timestamp = 0;
};

struct AccountStorageStats {
    std::string account;
    std::string username;
    std::string cache_key;
    std::filesystem::path cache_dir;
    bool exists_on_disk = false;
    uint64_t db_size_bytes = 0;
    uint64_t wal_size_bytes = 0;  // cache.db-wal plus cache.db-shm
    uint64_t bodies_size_bytes = 0;
    uint64_t orphaned_files = 0;
    uint64_t orphaned_size_bytes = 0;
    uint64_t total_size_bytes = 0;
    uint32_t total_server_messages = 0;
    uint32_t total_headers = 0;
    uint32_t total_bodies = 0;
    double offline_coverage_pct = 0.0;
    double body_ratio_pct = 0.0;
    std::vector<FolderStorageStats> folders;
    bool is_orphaned = false;
};

struct DirSize {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// Files and bytes under a directory, recursively. Links to files are followed; links to
// directories are not entered (a link back up the tree would never end). Never fails.
DirSize dir_size(const std::filesystem::path& dir);

// n of d as a percentage with two decimals (half away from zero); 0.0 when d is 0.
double storage_percentage(uint64_t n, uint64_t d);

// Statistics of one configured account. A missing cache directory gives zeros and no folders.
AccountStorageStats account_storage_stats(const std::string& account, const std::string& username,
                                          const std::string& cache_key, const std::optional<std::string>& folder);

// Account caches under the cache root that belong to none of the given keys, sorted by name.
std::vector<AccountStorageStats> storage_overview(const std::vector<std::string>& cache_keys);

// A cached folder name matches a requested one when it, or its modified UTF-7 decoding, equals
// the request or the decoded request, ASCII letters compared without case.
bool folder_matches_request(std::string_view name, std::string_view requested, std::string_view decoded_requested);
void filter_folder_stats_by_name(std::vector<FolderStorageStats>& folders, std::string_view requested,
                                 std::string_view decoded_requested);

// --- Shared by statistics, pruning and purging ---

// The UID a body file name gives: "<digits>.eml" with an optional leading '+', at most 2^32-1.
// `recognised` is false for names that are not body files at all (not ending in ".eml").
struct BodyFileName {
    bool recognised = false;
    std::optional<uint32_t> uid;
};
BodyFileName parse_body_file_name(std::string_view name);

// A real directory (not a link to one).
bool is_real_directory(const std::filesystem::path& path);
// A directory this program made as an account cache: a real directory holding cache.db,
// cache.db-wal, sync.lock or a messages directory.
bool looks_like_account_cache(const std::filesystem::path& dir);
// The size of a file (links followed), 0 when missing or unreadable.
uint64_t file_size_or_zero(const std::filesystem::path& path);
// A file name as text, invalid UTF-8 replaced.
std::string file_name_text(const std::filesystem::path& path);

// Opens an existing cache.db to read it: never created, no schema, no PRAGMA, no row changed;
// with the busy timeout, waits up to 5 s for a writer. When no other connection is open, closing
// it folds a leftover write-ahead log into the database and removes cache.db-wal and
// cache.db-shm, so looking leaves no files behind. None when it cannot be opened.
std::optional<CacheDb> open_cache_read_only(const std::filesystem::path& db_path, bool busy_timeout);

}  // namespace qel::cache
