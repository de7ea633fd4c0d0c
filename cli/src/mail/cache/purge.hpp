#pragma once
// Cache purge: removing an account's whole cache, one folder's part of it, or the cache
// directories of accounts that are no longer configured. Refuses while a sync holds the
// account's lock, and removes only directories this program made as account caches.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "mail/cache/stats.hpp"

namespace qel::cache {

struct PurgeResult {
    std::string account;
    std::string cache_key;
    std::optional<std::string> folder;  // none for a whole-account purge
    uint64_t deleted_headers = 0;
    uint64_t deleted_bodies = 0;
    uint64_t reclaimed_bytes = 0;
    bool database_deleted = false;
    uint64_t orphaned_accounts_cleaned = 0;
    bool success = true;
};

inline constexpr const char* kPurgeBusyText =
    "Cannot purge storage: another process is currently syncing this account. Please wait and retry.";

Result<PurgeResult> purge_account_cache(const std::string& account, const std::string& cache_key,
                                        const std::optional<std::string>& folder);

// Removes the given orphaned account caches; returns how many were removed. Each must still be
// a real directory directly under the cache root that looks like an account cache.
uint64_t remove_orphaned_cache_dirs(const std::vector<AccountStorageStats>& orphans);

}  // namespace qel::cache
