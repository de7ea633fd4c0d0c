#pragma once
// The cache's write-ahead log between runs. A connection of the cache does not fold the log into
// the database file when it closes: that copy and its two flushes would come at the end of every
// command that wrote. A sync copies what earlier runs left in the log instead, on a thread and a
// connection of its own, while it waits for the server to log it in and open the first folder.

#include <filesystem>
#include <thread>

namespace qel::cache {

class BackgroundCheckpoint {
public:
    // Starts copying the log of the database at `db_path` (which the caller has open).
    explicit BackgroundCheckpoint(std::filesystem::path db_path);
    // Waits for the copy to end.
    ~BackgroundCheckpoint();
    BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
    BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;

private:
    std::thread thread_;
};

// Before the cache database at `db_path` is opened: a log beside a database file that is empty
// (deleted and made anew) belongs to the database that is gone, and SQLite would lay its pages
// over the new one. Such a log and its index are removed.
void remove_orphaned_log(const std::filesystem::path& db_path);

}  // namespace qel::cache
