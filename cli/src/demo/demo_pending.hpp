#pragma once
// TEMPORARY stand-ins for pieces of other subsystems that the demo mailbox uses and that are
// still being built: sender aggregation and the sync statistics records. Each is replaced by the real function or record when it
// lands, and this file and its .cpp are deleted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/value_sets.hpp"
#include "mail/records.hpp"

namespace qel::demo::pending {

std::vector<mail::SenderSummary> aggregate_senders(const std::vector<mail::EmailSummary>& emails, uint32_t number,
                                                   cli::SenderSort sort);

struct FolderSyncStats {
    std::string folder;
    uint64_t new_headers = 0;
    uint64_t flags_updated = 0;
    uint64_t bodies_downloaded = 0;
    uint32_t total_messages = 0;
    uint32_t unread_messages = 0;
    std::optional<uint32_t> window;
    std::optional<uint32_t> requested_deficit;
    std::optional<std::string> traversed_span;
    std::optional<bool> reached_highest;
    std::optional<bool> reached_lowest;
    std::optional<uint64_t> flags_verified;
    std::optional<uint64_t> cached_count;
    std::optional<std::vector<uint32_t>> targeted_uids;

    bool operator==(const FolderSyncStats&) const = default;
};

struct AccountSyncStats {
    std::string account;
    std::string mode;
    std::vector<FolderSyncStats> folders;
    uint64_t total_new_headers = 0;
    uint64_t total_flags_updated = 0;
    uint64_t total_bodies_downloaded = 0;
    uint64_t duration_ms = 0;

    void add_folder(FolderSyncStats folder) {
        total_new_headers += folder.new_headers;
        total_flags_updated += folder.flags_updated;
        total_bodies_downloaded += folder.bodies_downloaded;
        folders.push_back(std::move(folder));
    }

    bool operator==(const AccountSyncStats&) const = default;
};

struct SyncMode {
    enum class Kind { Window, FillMissing, RefreshFlags, TargetedUids };

    Kind kind = Kind::Window;
    uint32_t number = 0;
    std::vector<uint32_t> uids;

    static SyncMode window(uint32_t number) { return {Kind::Window, number, {}}; }
    static SyncMode fill_missing(uint32_t number) { return {Kind::FillMissing, number, {}}; }
    static SyncMode refresh_flags(uint32_t number) { return {Kind::RefreshFlags, number, {}}; }
    static SyncMode targeted(std::vector<uint32_t> uids) { return {Kind::TargetedUids, 0, std::move(uids)}; }
};

std::string_view mode_label(const SyncMode& mode);

}  // namespace qel::demo::pending
