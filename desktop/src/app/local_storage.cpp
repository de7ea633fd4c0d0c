/*
 * Truncates the write-ahead log of each local-storage database through a short-lived SQLite
 * connection of its own, beside any the web view holds. The delayed form runs the same pass from a
 * background task, so its caller never waits.
 */
#include "app/local_storage.hpp"

#include <sqlite3.h>

#include <chrono>
#include <system_error>

#include "app/logger.hpp"
#include "qel_cli/background_tasks.hpp"

namespace nuvra::app {

namespace fs = std::filesystem;

void checkpoint_local_storage(const fs::path& web_dir) {
    std::error_code ec;
    // A missing directory sets `ec` instead of throwing, and the loop then ends before its first
    // pass.
    for (fs::directory_iterator it(web_dir / "localstorage", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".localstorage") continue;
        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE, a database that vanished since the listing is not made anew.
        if (sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            (void)sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        }
        // Also needed after a failed open, which usually still hands back a handle; closing null
        // does nothing.
        sqlite3_close(db);
    }
}

void forget_sent_draft_soon() {
    const fs::path web_dir = application_directory() / "web";
    // Without a thread for it the logs are written back when the web view closes the databases.
    (void)qel_cli::background_tasks().start([web_dir] {
        // The waits add up: the passes run about 2 and 10 seconds after the start.
        for (auto wait : {std::chrono::seconds(2), std::chrono::seconds(8)}) {
            if (!qel_cli::background_tasks().pause(wait)) return;  // the program is closing
            checkpoint_local_storage(web_dir);
        }
    });
}

}  // namespace nuvra::app
