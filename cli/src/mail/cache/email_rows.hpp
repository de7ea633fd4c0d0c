#pragma once
// Message records of the cache (table `emails`): reading rows back as EmailSummary values,
// storing fetched headers, keeping flags, body markers, deletions and conversation identifiers in
// step with the server, and emptying a folder whose UIDVALIDITY changed. Multi-row writes run in
// one write transaction: all rows of a call are written or none.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/message_records.hpp"

namespace qel::cache {

// One message's flags as fetched from the server.
struct FlagTriple {
    uint32_t uid = 0;
    bool read = false;
    bool starred = false;
};

// One conversation identifier to store for a cached message.
struct ThreadIdAssignment {
    std::string folder;
    uint32_t uid = 0;
    std::string thread_id;
};

// An `emails` row as the cache's readers decode it: the message and its body marker.
struct EmailRow {
    mail::EmailSummary email;
    bool has_body = false;
};
// "SELECT <the columns of a whole row>", without FROM, for read_email_row.
extern const char* const kEmailRowSelect;
// The row a statement built on kEmailRowSelect stands on.
Result<EmailRow> read_email_row(const Statement& row);

// Existence checks: database errors count as false. A body counts only when the row says so and
// a non-empty body file is on disk.
bool cached_body_exists(CacheDb& db, std::string_view key, std::string_view folder, uint32_t uid);
bool cached_email_exists(CacheDb& db, std::string_view folder, uint32_t uid);
// What the cache holds of a folder's bodies, both sorted: the UIDs whose rows say their body is
// cached, and the body files of one listing of the folder's directory.
struct FolderBodies {
    std::vector<uint32_t> marked;
    std::vector<uint32_t> on_disk;
};
// The UIDs of the folder's body files, by one listing of its directory (sorted).
std::vector<uint32_t> listed_folder_bodies(std::string_view key, std::string_view folder);
// The UIDs whose rows say their body is cached (sorted); a failing query gives those read so far.
std::vector<uint32_t> marked_body_uids(CacheDb& db, std::string_view folder);
// The UIDs (in their order) whose body is not cached, by the same test as cached_body_exists, with
// one query for the folder instead of one per UID. `known`, when given, is what the caller has
// just read of the folder; neither the rows nor the directory are read again. Without it, up to
// `probe_limit` UIDs are probed one by one; beyond, one query and one listing.
constexpr size_t kBodyProbeLimit = 64;
std::vector<uint32_t> without_cached_bodies(CacheDb& db, std::string_view key, std::string_view folder,
                                            const std::vector<uint32_t>& uids, const FolderBodies* known = nullptr,
                                            size_t probe_limit = kBodyProbeLimit);

Status mark_body_cached(CacheDb& db, std::string_view folder, uint32_t uid);
// The row says its body is cached and the file is gone or empty: the row no longer says so, and the
// folder's change mark, which vouched for that body, is forgotten, so the next sync fetches it.
Status unmark_lost_body(CacheDb& db, std::string_view folder, uint32_t uid);
Result<std::optional<bool>> get_cached_read_flag(CacheDb& db, std::string_view folder, uint32_t uid);
Result<std::optional<uint32_t>> max_cached_uid(CacheDb& db, std::string_view folder);
Result<uint32_t> count_cached_unread(CacheDb& db, std::string_view folder);
// The folder's cached rows.
Result<uint32_t> count_cached_emails(CacheDb& db, std::string_view folder);
Result<std::vector<uint32_t>> list_cached_uids(CacheDb& db, std::string_view folder, std::optional<uint32_t> limit);
// The newest rows' UIDs (date, then UID, descending), at most `limit`.
Result<std::vector<uint32_t>> list_newest_cached_uids(CacheDb& db, std::string_view folder, uint32_t limit);
// The UIDs of the unread rows.
Result<std::vector<uint32_t>> list_unread_cached_uids(CacheDb& db, std::string_view folder);
// A cached row's UID, flags and whether it says its body is cached.
struct CachedRowFlags {
    uint32_t uid = 0;
    bool read = false;
    bool starred = false;
    bool has_body = false;
};
// Every cached row of the folder (with `lowest`, those from that UID up), by UID ascending.
Result<std::vector<CachedRowFlags>> list_cached_flags(CacheDb& db, std::string_view folder,
                                                      uint32_t lowest = 0);

// The UIDs of rows that hold no header at all (no subject, sender, date or Message-ID), as an
// unreadable answer would have left them, ascending, at most `limit`. `without_body`: only those
// whose body is not marked cached (a message kept whole holds no header indeed).
Result<std::vector<uint32_t>> list_headerless_uids(CacheDb& db, std::string_view folder, uint32_t limit,
                                                   bool without_body = false);

// Newest first (date, then UID, descending), at most `limit`; the sender filter matches the
// display sender or the address, case-insensitively, as a substring.
Result<std::vector<mail::EmailSummary>> list_cached_headers(CacheDb& db, std::string_view folder, uint32_t limit,
                                                            bool unread_only,
                                                            const std::optional<std::string>& sender_filter);
// The rows of `uids` that are cached, in the order of `uids`.
Result<std::vector<mail::EmailSummary>> load_cached_emails(CacheDb& db, std::string_view folder,
                                                           const std::vector<uint32_t>& uids);
// The same rows as list_cached_headers without filters, one at a time (none held), with what the
// sender list reads of each: UID, subject, sender, address, date, read mark and newsletter mark
// (the other fields stay empty). Returns how many there were.
Result<uint64_t> for_each_sender_row(CacheDb& db, std::string_view folder, uint32_t limit,
                                     const std::function<void(const mail::EmailSummary&)>& each);
// Oldest first; one folder, or every folder (optionally without Trash and Spam: their marks from
// the last listing, else their usual names).
Result<std::vector<mail::EmailSummary>> load_conversation_source(CacheDb& db,
                                                                 const std::optional<std::string>& folder,
                                                                 bool exclude_trash_and_spam);

// Returns how many of the records were new.
Result<uint64_t> upsert_cached_headers(CacheDb& db, std::string_view key, std::string_view folder,
                                       const std::vector<mail::EmailSummary>& emails);
// Returns how many rows had their flags changed.
Result<uint64_t> reconcile_cached_flags(CacheDb& db, std::string_view key, std::string_view folder,
                                        const std::vector<FlagTriple>& flags);
Status update_cached_flags(CacheDb& db, std::string_view key, std::string_view folder, uint32_t uid,
                           std::optional<bool> read, std::optional<bool> starred);
Status delete_cached_email(CacheDb& db, std::string_view key, std::string_view folder, uint32_t uid);
// Removes the rows and body files of messages the server no longer has, rows first, in one write
// transaction.
Status delete_cached_emails(CacheDb& db, std::string_view key, std::string_view folder,
                            const std::vector<uint32_t>& uids);
Status invalidate_cached_folder(CacheDb& db, std::string_view key, std::string_view folder);
// Before anything of a selected folder is written: rows and body files are trusted only under the
// UIDVALIDITY recorded for the folder. When `recorded` (0: none) is not the server's, the folder's
// rows and body files are removed; returns true then. A server that sends none (0) changes nothing.
Result<bool> drop_untrusted_folder_cache(CacheDb& db, std::string_view key, std::string_view folder,
                                         uint32_t recorded, uint32_t server);
Result<uint64_t> update_thread_ids(CacheDb& db, const std::vector<ThreadIdAssignment>& assignments);

}  // namespace qel::cache
