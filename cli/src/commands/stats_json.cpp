/*
 * Turns storage, prune, purge and sync records into JSON trees and, in a last step, into text. A
 * key appears in the output where its assignment stands, since ordered_json keeps insertion order,
 * so moving a line changes what readers see. The account, plan and result overloads build their
 * folder list as a separate array and move it in, and the account ones reuse the folder overloads
 * for the elements. Folder names are decoded from the mailbox encoding on the way. Only the
 * account storage form can fail; broken text elsewhere is dealt with when the tree is dumped.
 */
#include "commands/stats_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/utf8.hpp"
#include "unicode/imap_utf7.hpp"

namespace qel::commands {

using nlohmann::ordered_json;

namespace {

// Of the new rows, those of older messages filled in below what was cached.
uint64_t backfilled(uint64_t added, uint64_t arrived) { return added - std::min(arrived, added); }

}  // namespace

ordered_json to_json(const cache::FolderStorageStats& stats) {
    ordered_json json;
    // The record holds the name in IMAP's modified UTF-7, where "Entw&APw-rfe" stands for
    // "Entwürfe"; readers of the JSON get the decoded form.
    json["folder"] = imap::decode_imap_utf7(stats.folder);
    json["server_total"] = stats.server_total;
    json["headers"] = stats.headers;
    json["bodies"] = stats.bodies;
    json["offline_coverage_pct"] = stats.offline_coverage_pct;
    json["body_ratio_pct"] = stats.body_ratio_pct;
    json["unread"] = stats.unread;
    json["bodies_size_bytes"] = stats.bodies_size_bytes;
    json["last_synced_timestamp"] = stats.last_synced_timestamp;
    return json;
}

Result<ordered_json> to_json(const cache::AccountStorageStats& stats) {
    // Checked by hand because the dump would quietly swap bad bytes for a replacement character,
    // and the path printed would then name a directory that does not exist. The check comes first,
    // so a failure returns no half-built object.
    if (!base::is_valid_utf8(stats.cache_dir.native())) {
        return make_error("path contains invalid UTF-8 characters");
    }
    ordered_json json;
    json["account"] = stats.account;
    json["username"] = stats.username;
    json["cache_key"] = stats.cache_key;
    json["cache_dir"] = stats.cache_dir.native();
    json["exists_on_disk"] = stats.exists_on_disk;
    json["db_size_bytes"] = stats.db_size_bytes;
    json["wal_size_bytes"] = stats.wal_size_bytes;
    json["bodies_size_bytes"] = stats.bodies_size_bytes;
    json["orphaned_files"] = stats.orphaned_files;
    json["orphaned_size_bytes"] = stats.orphaned_size_bytes;
    json["total_size_bytes"] = stats.total_size_bytes;
    json["total_server_messages"] = stats.total_server_messages;
    json["total_headers"] = stats.total_headers;
    json["total_bodies"] = stats.total_bodies;
    json["offline_coverage_pct"] = stats.offline_coverage_pct;
    json["body_ratio_pct"] = stats.body_ratio_pct;
    auto folders = ordered_json::array();
    // Picks the folder overload, which returns plain JSON and not a Result, so no error has to be
    // passed up from inside the loop.
    for (const auto& folder : stats.folders) folders.push_back(to_json(folder));
    json["folders"] = std::move(folders);
    // Present only when true: a reader must take a missing key as false.
    if (stats.is_orphaned) json["is_orphaned"] = true;
    return json;
}

ordered_json to_json(const cache::PrunePlan& plan) {
    ordered_json json;
    json["account"] = plan.account;
    json["cache_key"] = plan.cache_key;
    json["dry_run"] = plan.dry_run;
    json["total_candidates"] = plan.total_candidates;
    json["total_size_bytes"] = plan.total_size_bytes;
    json["orphaned_files"] = plan.orphaned_files;
    json["orphaned_size_bytes"] = plan.orphaned_size_bytes;
    auto folders = ordered_json::array();
    // Built in place because the plan's folder record has no overload of its own. A plan without
    // folders gives an empty array, not a missing key.
    for (const auto& folder : plan.folders) {
        ordered_json entry;
        entry["folder"] = imap::decode_imap_utf7(folder.folder);
        entry["candidate_count"] = folder.candidate_count;
        entry["candidate_size_bytes"] = folder.candidate_size_bytes;
        entry["kept_count"] = folder.kept_count;
        folders.push_back(std::move(entry));
    }
    json["folders"] = std::move(folders);
    return json;
}

ordered_json to_json(const cache::PruneResult& result) {
    ordered_json json;
    json["account"] = result.account;
    json["cache_key"] = result.cache_key;
    json["dry_run"] = result.dry_run;
    json["evicted_count"] = result.evicted_count;
    json["reclaimed_bytes"] = result.reclaimed_bytes;
    json["orphaned_files_deleted"] = result.orphaned_files_deleted;
    json["orphaned_bytes_reclaimed"] = result.orphaned_bytes_reclaimed;
    json["wal_checkpoint_success"] = result.wal_checkpoint_success;
    auto folders = ordered_json::array();
    for (const auto& folder : result.folders) {
        ordered_json entry;
        entry["folder"] = imap::decode_imap_utf7(folder.folder);
        entry["evicted_count"] = folder.evicted_count;
        entry["reclaimed_bytes"] = folder.reclaimed_bytes;
        folders.push_back(std::move(entry));
    }
    json["folders"] = std::move(folders);
    return json;
}

ordered_json to_json(const cache::PurgeResult& result) {
    ordered_json json;
    json["account"] = result.account;
    json["cache_key"] = result.cache_key;
    // A purge of the whole account has no folder and gives an explicit null, so the key is there
    // either way. Both branches are wrapped in ordered_json to give the conditional one common
    // type.
    json["folder"] = result.folder ? ordered_json(imap::decode_imap_utf7(*result.folder)) : ordered_json(nullptr);
    json["deleted_headers"] = result.deleted_headers;
    json["deleted_bodies"] = result.deleted_bodies;
    json["reclaimed_bytes"] = result.reclaimed_bytes;
    json["database_deleted"] = result.database_deleted;
    json["orphaned_accounts_cleaned"] = result.orphaned_accounts_cleaned;
    json["success"] = result.success;
    return json;
}

ordered_json to_json(const sync::FolderSyncStats& s) {
    ordered_json j;
    j["folder"] = imap::decode_imap_utf7(s.folder);
    j["new_headers"] = s.new_headers;
    // new_headers told apart: mail that arrived, and older messages filled in below it.
    j["arrived_headers"] = s.arrived_headers;
    // The subtraction stops at zero instead of wrapping round: 50 new with 8 arrived gives 42,
    // while 5 new with 9 arrived gives 0.
    j["backfilled_headers"] = backfilled(s.new_headers, s.arrived_headers);
    j["flags_updated"] = s.flags_updated;
    j["bodies_downloaded"] = s.bodies_downloaded;
    j["total_messages"] = s.total_messages;
    j["unread_messages"] = s.unread_messages;
    // From here on a key is left out when its value was not set. The test is on the optional, not
    // on what it holds, so a set false or 0 is still written and stays distinct from "not known".
    if (s.window) j["window"] = *s.window;
    if (s.requested_deficit) j["requested_deficit"] = *s.requested_deficit;
    if (s.traversed_span) j["traversed_span"] = *s.traversed_span;
    if (s.reached_highest) j["reached_highest"] = *s.reached_highest;
    if (s.reached_lowest) j["reached_lowest"] = *s.reached_lowest;
    if (s.flags_verified) j["flags_verified"] = *s.flags_verified;
    if (s.cached_count) j["cached_count"] = *s.cached_count;
    if (s.targeted_uids) j["targeted_uids"] = *s.targeted_uids;
    // Messages the server no longer holds ("message_gone"): they left the cache.
    if (!s.removed_uids.empty()) j["removed_uids"] = s.removed_uids;
    return j;
}

ordered_json to_json(const sync::AccountSyncStats& s) {
    ordered_json j;
    j["account"] = s.account;
    j["mode"] = s.mode;
    auto folders = ordered_json::array();
    for (const auto& folder : s.folders) folders.push_back(to_json(folder));
    j["folders"] = std::move(folders);
    j["total_new_headers"] = s.total_new_headers;
    j["total_arrived_headers"] = s.total_arrived_headers;
    // Worked out from the account's totals, not by adding up the folders' backfilled counts.
    j["total_backfilled_headers"] = backfilled(s.total_new_headers, s.total_arrived_headers);
    j["total_flags_updated"] = s.total_flags_updated;
    j["total_bodies_downloaded"] = s.total_bodies_downloaded;
    j["duration_ms"] = s.duration_ms;
    // A run without failures has no "errors" key at all, so its presence alone tells that some
    // folder failed.
    if (!s.failed_folders.empty()) {
        auto failed = ordered_json::array();
        for (const auto& f : s.failed_folders) {
            // Two inner pairs that each start with a string make the library build an object, not
            // an array of arrays. The cast hands over the error as a plain std::string, so it is
            // stored as a JSON string.
            failed.push_back(
                {{"folder", imap::decode_imap_utf7(f.folder)}, {"error", static_cast<const std::string&>(f.error)}});
        }
        j["errors"] = std::move(failed);
    }
    if (!s.notices.empty()) j["notices"] = s.notices;
    // Beside the words, what each notice is, for a program that acts on it.
    if (!s.notice_kinds.empty()) j["notice_kinds"] = s.notice_kinds;
    return j;
}

std::string dump_pretty_json(const ordered_json& json) {
    return json.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace qel::commands
