#pragma once
// The per-account sync lock: an exclusive, non-waiting flock on `sync.lock` in the account's
// cache directory. The lock lives exactly as long as the SyncLock (its open descriptor); a
// process that dies releases it with its descriptors. The file is never written or deleted.

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace qel::cache {

// Held while the lock file's descriptor is open; closing it releases the lock.
class SyncLock {
public:
    explicit SyncLock(base::UniqueFd fd) : fd_(std::move(fd)) {}

private:
    base::UniqueFd fd_;
};

// The held lock; none when another process holds it; an error text when the directory or the
// file cannot be made or opened.
Result<std::optional<SyncLock>> acquire_sync_lock(std::string_view key);

// True when another holder (a running sync, a prune, a purge) has the account's lock now. Looks
// without creating anything: a missing lock file is not held.
bool sync_lock_held_elsewhere(std::string_view key);

}  // namespace qel::cache
