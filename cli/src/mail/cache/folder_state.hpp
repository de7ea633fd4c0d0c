#pragma once
// Folder state records of the cache (table `folders`): every folder name the server listed and,
// for synchronised folders, UIDVALIDITY, UIDNEXT, counts and the time of the last sync.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/cache/sqlite_db.hpp"
#include "utils/result.hpp"

namespace qel::cache {

struct FolderState {
    std::string folder_name;
    uint32_t uidvalidity = 0;  // 0: none known
    uint32_t uidnext = 0;
    uint32_t total_messages = 0;
    uint32_t unread_messages = 0;
    int64_t last_synced_timestamp = 0;  // Unix seconds; 0: never synchronised

    bool operator==(const FolderState&) const = default;
};

Result<std::optional<FolderState>> get_folder_state(CacheDb& db, std::string_view folder);
Result<std::vector<FolderState>> list_folder_states(CacheDb& db);
Status save_folder_state(CacheDb& db, std::string_view folder, uint32_t uidvalidity, uint32_t uidnext,
                         uint32_t total_messages, uint32_t unread_messages, int64_t last_synced_timestamp);
// Adds rows for names not yet known; known rows keep their state. Not one transaction: names
// before a failure stay saved.
Status save_folder_name(CacheDb& db, const std::vector<std::string>& folders);

}  // namespace qel::cache
