#include "mail/cache/sync_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "mail/cache/paths.hpp"

namespace qel::cache {

Result<std::optional<SyncLock>> acquire_sync_lock(std::string_view key) {
    auto dir = account_cache_dir(key);
    if (auto made = base::create_private_directories(dir); !made)
        return make_error(fmt::format("Failed to create account cache dir {}: {}", dir.string(), base::errno_text(made.error())));
    auto path = dir / "sync.lock";
    // A lock taken on a file that was replaced or removed meanwhile guards nothing: try again on
    // the file the path names now.
    for (int attempt = 0; attempt < 3; ++attempt) {
        base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd)
            return make_error(fmt::format("Failed to open sync lock file {}: {}", path.string(), base::errno_text(errno)));
        int rc;
        // A few short tries: sync_lock_held_elsewhere holds a shared lock for a moment, which
        // must not pass for a running sync.
        for (int busy = 0;; ++busy) {
            do {
                rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
            } while (rc != 0 && errno == EINTR);
            if (rc == 0 || errno != EWOULDBLOCK || busy == 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (rc != 0) return std::optional<SyncLock>();
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return std::optional<SyncLock>(SyncLock(std::move(fd)));
    }
    return std::optional<SyncLock>();
}

bool sync_lock_held_elsewhere(std::string_view key) {
    const auto path = account_cache_dir(key) / "sync.lock";
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    int rc;
    do {
        // A shared lock, given back at once: it conflicts only with a holder's exclusive one.
        rc = ::flock(fd.get(), LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc != 0 && errno == EWOULDBLOCK;
}

}  // namespace qel::cache
