#pragma once
// The per-account sync lock: an exclusive, non-waiting flock on `sync.lock` in the account's
// cache directory. The lock lives exactly as long as the SyncLock (its open descriptor); a
// process that dies releases it with its descriptors. The file is never written or deleted.

#include <optional>
#include <string_view>

#include "utils/result.hpp"

namespace qel::cache {

class SyncLock {
public:
    explicit SyncLock(int fd) : fd_(fd) {}
    SyncLock(const SyncLock&) = delete;
    SyncLock& operator=(const SyncLock&) = delete;
    SyncLock(SyncLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SyncLock& operator=(SyncLock&& other) noexcept;
    ~SyncLock();

private:
    int fd_;
};

// The held lock; none when another process holds it; an error text when the directory or the
// file cannot be made or opened.
Result<std::optional<SyncLock>> acquire_sync_lock(std::string_view key);

}  // namespace qel::cache
