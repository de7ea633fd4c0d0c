#include "mail/cache/wal_checkpoint.hpp"

#include <sqlite3.h>

#include <system_error>

#include "platform/debug_log.hpp"

namespace qel::cache {

namespace {

std::filesystem::path beside(const std::filesystem::path& db_path, const char* suffix) {
    std::filesystem::path path = db_path;
    path += suffix;
    return path;
}

void checkpoint(const std::filesystem::path& db_path) {
    sqlite3* handle = nullptr;
    // No CREATE: a database removed meanwhile stays removed.
    if (sqlite3_open_v2(db_path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return;
    }
    (void)sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A connection learns that the database keeps a log when it first reads it.
    if (sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return;
    }
    int frames = 0;
    int copied = 0;
    // PASSIVE: what no reader and no writer holds is copied; nobody waits for this connection.
    const int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    if (platform::debug_log_enabled()) {
        platform::debug_log("cache:db", rc == SQLITE_OK ? "checkpoint: " + std::to_string(copied) + " of " +
                                                              std::to_string(frames) + " log page(s) copied"
                                                        : std::string("checkpoint: ") + sqlite3_errmsg(handle));
    }
    sqlite3_close_v2(handle);
}

}  // namespace

BackgroundCheckpoint::BackgroundCheckpoint(std::filesystem::path db_path) {
    std::error_code ec;
    if (std::filesystem::file_size(beside(db_path, "-wal"), ec) == 0 || ec) return;  // nothing to copy
    try {
        thread_ = std::thread([path = std::move(db_path)] { checkpoint(path); });
    } catch (const std::system_error&) {
        // No thread: the log stays until a later run copies it.
    }
}

BackgroundCheckpoint::~BackgroundCheckpoint() {
    if (thread_.joinable()) thread_.join();
}

void remove_orphaned_log(const std::filesystem::path& db_path) {
    std::error_code ec;
    if (std::filesystem::file_size(db_path, ec) != 0 || ec) return;
    // A database in write-ahead mode has its header written before any log exists, so an empty
    // file never has a log of its own.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(beside(db_path, suffix), ec);
}

}  // namespace qel::cache
