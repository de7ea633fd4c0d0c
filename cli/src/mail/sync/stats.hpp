#pragma once
// What a sync run reports: one record per synchronised folder and one per account (the sync
// command prints them, as JSON too).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace qel::sync {

struct FolderSyncStats {
    std::string folder;
    uint64_t new_headers = 0;
    // Of new_headers, the messages above the highest UID cached when the run began: mail that
    // arrived since. The others are older messages filled in below it.
    uint64_t arrived_headers = 0;
    uint64_t flags_updated = 0;
    uint64_t bodies_downloaded = 0;
    uint32_t total_messages = 0;   // EXISTS of the SELECT
    uint32_t unread_messages = 0;  // unread cached rows after the strategy
    uint32_t cached_messages = 0;  // cached rows after the strategy (not in the JSON form)
    std::optional<uint32_t> window;
    std::optional<uint32_t> requested_deficit;
    std::optional<std::string> traversed_span;  // "<first>..<last>" UID of the walk
    std::optional<bool> reached_highest;
    std::optional<bool> reached_lowest;
    std::optional<uint64_t> flags_verified;
    std::optional<uint64_t> cached_count;
    std::optional<std::vector<uint32_t>> targeted_uids;
    // Targeted UIDs the server no longer holds whose cached row or body file was removed, sorted
    // (not in the JSON form).
    std::vector<uint32_t> removed_uids;

    bool operator==(const FolderSyncStats&) const = default;
};

// A folder that was selected but could not be synchronised safely; it has no FolderSyncStats.
struct FailedFolderSync {
    std::string folder;
    ErrorText error;  // its kind tells a full disk from other failures

    bool operator==(const FailedFolderSync&) const = default;
};

struct AccountSyncStats {
    std::string account;
    std::string mode;  // the mode label
    std::vector<FolderSyncStats> folders;
    std::vector<FailedFolderSync> failed_folders;
    uint64_t total_new_headers = 0;
    uint64_t total_arrived_headers = 0;
    uint64_t total_flags_updated = 0;
    uint64_t total_bodies_downloaded = 0;
    uint64_t duration_ms = 0;
    // What the run did beside its folders, one line each (the kept sent messages it filed).
    std::vector<std::string> notices;
    // The kind of each notice, in the same order (outcomes/outcome_texts.json names them).
    std::vector<std::string> notice_kinds;

    // Appends a folder and adds its counts to the totals.
    void add_folder(FolderSyncStats folder);

    bool operator==(const AccountSyncStats&) const = default;
};

}  // namespace qel::sync
