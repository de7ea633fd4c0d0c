#pragma once
// The JSON forms of what the storage and sync commands report: the library hands back plain
// records, and these printers give them their fixed keys and key order (the desktop program and
// scripts read them).

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "mail/cache/prune.hpp"
#include "mail/cache/purge.hpp"
#include "mail/cache/stats.hpp"
#include "mail/sync/stats.hpp"

namespace qel::commands {

// Fails only on a cache path that is not valid UTF-8.
Result<nlohmann::ordered_json> to_json(const cache::AccountStorageStats& stats);
nlohmann::ordered_json to_json(const cache::FolderStorageStats& stats);
nlohmann::ordered_json to_json(const cache::PrunePlan& plan);
nlohmann::ordered_json to_json(const cache::PruneResult& result);
nlohmann::ordered_json to_json(const cache::PurgeResult& result);

// Keys in record order; optional folder fields only when present, and "failed_folders" (after
// "duration_ms") only when a folder failed.
nlohmann::ordered_json to_json(const sync::FolderSyncStats& stats);
nlohmann::ordered_json to_json(const sync::AccountSyncStats& stats);

// The pretty form (two-space indentation); invalid UTF-8 in texts is replaced.
std::string dump_pretty_json(const nlohmann::ordered_json& json);

}  // namespace qel::commands
