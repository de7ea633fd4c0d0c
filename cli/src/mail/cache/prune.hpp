#pragma once
// Body pruning: deleting cached message bodies (and body files no cached message refers to)
// while every header row stays, so listing and offline search keep working and a later `read`
// fetches the body again. Planning changes nothing; applying deletes exactly the plan's files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::cache {

inline constexpr const char* kPruneBusyText =
    "Cannot prune message bodies: another process is currently syncing this account. Please wait and retry.";

struct PruneOptions {
    std::optional<std::string> folder;
    std::optional<std::string> older_than;  // a duration such as "30d"
    std::optional<uint64_t> keep_latest;    // newest bodies kept per folder
    bool include_unread = false;
    bool orphans_only = false;
    bool all = false;
    bool dry_run = false;
};

struct PruneCandidate {
    std::string folder;  // cached folder name; for an orphan, its directory's name
    std::filesystem::path path;
    uint64_t size_bytes = 0;
    int64_t date_timestamp = 0;
    uint32_t uid = 0;
    bool is_orphan = false;
};

struct FolderPrunePlan {
    std::string folder;
    uint64_t candidate_count = 0;
    uint64_t candidate_size_bytes = 0;
    uint64_t kept_count = 0;
};

struct PrunePlan {
    std::string account;
    std::string cache_key;
    bool dry_run = false;
    uint64_t total_candidates = 0;  // orphaned files included
    uint64_t total_size_bytes = 0;
    uint64_t orphaned_files = 0;
    uint64_t orphaned_size_bytes = 0;
    std::vector<FolderPrunePlan> folders;      // by folder name
    std::vector<PruneCandidate> candidates;    // folders in name order, newest first, then orphans
};

struct FolderPruneResult {
    std::string folder;
    uint64_t evicted_count = 0;
    uint64_t reclaimed_bytes = 0;
};

struct PruneResult {
    std::string account;
    std::string cache_key;
    bool dry_run = false;
    uint64_t evicted_count = 0;
    uint64_t reclaimed_bytes = 0;
    uint64_t orphaned_files_deleted = 0;
    uint64_t orphaned_bytes_reclaimed = 0;
    bool wal_checkpoint_success = false;
    std::vector<FolderPruneResult> folders;
};

// Seconds of a duration such as "30d", "2 weeks", "6m", "1y". Products too large for the clock
// saturate, so the resulting cutoff is never later than now.
Result<uint64_t> parse_prune_duration(const std::string& text);

// The files a prune would delete. Fails with the refusal when no criterion was given, or with a
// duration error. `now` is Unix seconds.
Result<PrunePlan> plan_body_prune(const std::string& account, const std::string& cache_key,
                                  const PruneOptions& options, int64_t now);

// Deletes the plan's files that are still regular files and marks their rows as without body,
// holding the account's sync lock; refused (kPruneBusyText) while another process holds it: a
// running sync writes body files before the rows that refer to them.
Result<PruneResult> apply_body_prune(const std::string& account, const std::string& cache_key,
                                     const PrunePlan& plan);

void filter_folders_by_name(std::vector<std::string>& folders, std::string_view requested,
                            std::string_view decoded_requested);

}  // namespace qel::cache
