#include "mail/sync/stats.hpp"

namespace qel::sync {

void AccountSyncStats::add_folder(FolderSyncStats folder) {
    total_new_headers += folder.new_headers;
    total_flags_updated += folder.flags_updated;
    total_bodies_downloaded += folder.bodies_downloaded;
    folders.push_back(std::move(folder));
}

nlohmann::ordered_json folder_sync_stats_json(const FolderSyncStats& s) {
    nlohmann::ordered_json j;
    j["folder"] = s.folder;
    j["new_headers"] = s.new_headers;
    j["flags_updated"] = s.flags_updated;
    j["bodies_downloaded"] = s.bodies_downloaded;
    j["total_messages"] = s.total_messages;
    j["unread_messages"] = s.unread_messages;
    if (s.window) j["window"] = *s.window;
    if (s.requested_deficit) j["requested_deficit"] = *s.requested_deficit;
    if (s.traversed_span) j["traversed_span"] = *s.traversed_span;
    if (s.reached_highest) j["reached_highest"] = *s.reached_highest;
    if (s.reached_lowest) j["reached_lowest"] = *s.reached_lowest;
    if (s.flags_verified) j["flags_verified"] = *s.flags_verified;
    if (s.cached_count) j["cached_count"] = *s.cached_count;
    if (s.targeted_uids) j["targeted_uids"] = *s.targeted_uids;
    return j;
}

nlohmann::ordered_json account_sync_stats_json(const AccountSyncStats& s) {
    nlohmann::ordered_json j;
    j["account"] = s.account;
    j["mode"] = s.mode;
    auto folders = nlohmann::ordered_json::array();
    for (const auto& folder : s.folders) folders.push_back(folder_sync_stats_json(folder));
    j["folders"] = std::move(folders);
    j["total_new_headers"] = s.total_new_headers;
    j["total_flags_updated"] = s.total_flags_updated;
    j["total_bodies_downloaded"] = s.total_bodies_downloaded;
    j["duration_ms"] = s.duration_ms;
    if (!s.failed_folders.empty()) {
        auto failed = nlohmann::ordered_json::array();
        for (const auto& f : s.failed_folders) failed.push_back({{"folder", f.folder}, {"error", f.error}});
        j["failed_folders"] = std::move(failed);
    }
    return j;
}

}  // namespace qel::sync
