/*
 * Removes cached mail for a whole account, for one folder, or for a list of orphaned cache
 * directories. purge_account_cache checks the directory, takes the sync lock and hands a partly
 * filled PurgeResult to one of two helpers. Both helpers count rows and measure sizes first,
 * because the deletions that follow destroy what those figures come from.
 * remove_orphaned_cache_dirs works apart from them and tests each path against the cache root
 * before deleting it.
 */
#include "mail/cache/purge.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "mail/cache/paths.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/cache/sync_lock.hpp"
#include "platform/dirs.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::cache {

namespace fs = std::filesystem;

namespace {

// False for a link, a missing path or a failed lookup, so callers act only on real files at that
// very path.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// (rows, rows with a body) of one query returning COUNT(*) and SUM(has_body); zeros on failure.
void count_rows(CacheDb& db, const std::string& sql, const std::optional<std::string>& folder, PurgeResult& result) {
    auto query = db.prepare(sql);
    if (!query) return;
    if (folder && !query->bind(*folder)) return;
    auto stepped = query->step();
    if (!stepped || !*stepped) return;
    auto headers = query->column_i64(0);
    auto bodies = query->column_i64(1);
    // Both numbers are needed before either is stored, so a failure does not leave half a count.
    if (!headers || !bodies) return;
    // A negative number would turn into a huge one in the unsigned cast, so it becomes 0.
    result.deleted_headers = *headers > 0 ? static_cast<uint64_t>(*headers) : 0;
    result.deleted_bodies = *bodies > 0 ? static_cast<uint64_t>(*bodies) : 0;
}

// Takes the lock by value because it has to be released partway through, before the lock file is
// deleted.
PurgeResult purge_whole_account(PurgeResult result, const fs::path& dir, std::optional<SyncLock> lock) {
    const fs::path db_path = dir / "cache.db";
    if (is_regular(db_path)) {
        if (auto db = open_cache_read_only(db_path, true)) {
            count_rows(*db, "SELECT COUNT(*), COALESCE(SUM(has_body), 0) FROM emails", std::nullopt, result);
        }
    }
    // Covers the whole directory, database included, so it has to run before the first removal.
    result.reclaimed_bytes = dir_size(dir).bytes;

    std::error_code ec;
    if (is_real_directory(dir / "messages")) fs::remove_all(dir / "messages", ec);
    // The side files go before the database, so a stop in between does not leave a log lying
    // beside no database.
    for (const char* name : {"cache.db-wal", "cache.db-shm"}) {
        if (is_regular(dir / name)) fs::remove(dir / name, ec);
    }
    if (is_regular(db_path)) result.database_deleted = fs::remove(db_path, ec) && !ec;
    // The lock is given up before its file is removed. That file has to go as well, or rmdir would
    // find the directory not empty.
    lock.reset();
    if (is_regular(dir / "sync.lock")) fs::remove(dir / "sync.lock", ec);
    ::rmdir(dir.c_str());  // only when nothing else is left in it
    return result;
}

// Runs under the lock its caller holds. Without a regular cache.db it returns at once with zero
// counts and the folder name as requested.
Result<PurgeResult> purge_folder(PurgeResult result, const std::string& cache_key, const fs::path& dir,
                                 const std::string& requested) {
    const fs::path db_path = dir / "cache.db";
    if (!is_regular(db_path)) return result;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // The message is copied before the close because its text belongs to the handle. Without a
        // handle only the general text for the code is available.
        std::string message = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        if (raw != nullptr) sqlite3_close_v2(raw);
        return make_error(fmt::format("Failed to open cache database: {}", message));
    }
    sqlite3_busy_timeout(raw, busy_timeout_ms());
    CacheDb db(raw, db_path, std::string());

    // Takes the first cached name that matches the request in its typed or decoded form. If none
    // matches, the requested name is used as it is.
    std::string resolved = requested;
    const std::string decoded = imap::decode_imap_utf7(requested);
    if (auto names = db.prepare("SELECT DISTINCT folder_name FROM folders UNION SELECT DISTINCT folder_name FROM emails")) {
        while (true) {
            auto stepped = names->step();
            if (!stepped || !*stepped) break;
            auto name = names->column_text(0);
            if (name && folder_matches_request(*name, requested, decoded)) {
                resolved = *name;
                break;
            }
        }
    }
    count_rows(db, "SELECT COUNT(*), COALESCE(SUM(has_body), 0) FROM emails WHERE folder_name = ?1", resolved,
               result);
    const fs::path body_dir = folder_body_dir(cache_key, resolved);
    result.reclaimed_bytes = is_real_directory(body_dir) ? dir_size(body_dir).bytes : 0;

    // A failure here ends the purge with an error, while the steps after it are best effort and
    // their results are ignored.
    auto invalidated = invalidate_cached_folder(db, cache_key, resolved);
    if (!invalidated) return make_error(invalidated.error());
    if (auto remove = db.prepare("DELETE FROM folders WHERE folder_name = ?1"); remove && remove->bind(resolved)) {
        (void)remove->run();
    }
    (void)db.exec("VACUUM; PRAGMA wal_checkpoint(TRUNCATE);");
    // Reports the cached spelling, which may differ from the one the caller typed.
    result.folder = resolved;
    return result;
}

}  // namespace

Result<PurgeResult> purge_account_cache(const std::string& account, const std::string& cache_key,
                                        const std::optional<std::string>& folder) {
    PurgeResult result;
    result.account = account;
    result.cache_key = cache_key;
    result.folder = folder;
    const fs::path dir = account_cache_dir(cache_key);
    // A link, or a directory that holds none of the cache's files, is not treated as this
    // account's cache: nothing in it is touched.
    if (!looks_like_account_cache(dir)) return result;

    auto lock = acquire_sync_lock(cache_key);
    if (!lock) return make_error(lock.error());
    if (!lock->has_value()) return make_error(kPurgeBusyText);

    // A whole purge receives the lock itself so that it can release it early; for a folder purge
    // it stays here until the return.
    if (!folder) return purge_whole_account(std::move(result), dir, std::move(*lock));
    return purge_folder(std::move(result), cache_key, dir, *folder);
}

uint64_t remove_orphaned_cache_dirs(const std::vector<AccountStorageStats>& orphans) {
    auto root = platform::cache_dir();
    if (!root) return 0;
    // Normalising "/a/b/" keeps the trailing slash, which leaves an empty filename; parent_path
    // then gives "/a/b". Without this step no orphan's parent would equal the root.
    fs::path root_path = root->lexically_normal();
    if (root_path.filename().empty()) root_path = root_path.parent_path();
    uint64_t removed = 0;
    for (const auto& orphan : orphans) {
        // Resolves ".." in the text alone, before the parent is compared: under the root "/a/b",
        // the path "/a/b/../c" becomes "/a/c" and is skipped.
        const fs::path dir = orphan.cache_dir.lexically_normal();
        // Only a directory directly under the cache root that still looks like an account cache.
        if (dir.parent_path() != root_path) continue;
        if (!looks_like_account_cache(dir)) continue;
        std::error_code ec;
        fs::remove_all(dir, ec);
        // A directory that could not be removed completely is not counted, and the loop goes on
        // with the next one.
        if (!ec) removed += 1;
    }
    return removed;
}

}  // namespace qel::cache
