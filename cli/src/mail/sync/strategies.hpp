#pragma once
// The per-folder strategies of a sync run, run after the folder is selected and its UIDVALIDITY
// checked: window, fill-missing, refresh-flags and targeted UIDs. Each decides what to fetch,
// in batches, writes headers, flags and bodies into the cache and fills the folder's counts.
//
// No strategy stops its folder at the first failure: a failed command ends its batch, the
// next batch still runs, and the first failure is recorded in the context for the report. The messages of a batch that arrived whole before the failure are kept (a link that
// always breaks after so many bytes still makes progress from run to run). Every cache write is
// its own transaction and a body is marked cached only after its file is complete on disk, so a
// connection that drops at any point leaves a consistent cache that the next run completes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mail/cache/folder_state.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/sync/stats.hpp"
#include "mail/sync/sync_mode.hpp"
#include "mail/sync/sync_session.hpp"

namespace qel::cache {
class AccountBodyFiles;
}

namespace qel::sync {

// UID FETCH batch sizes.
constexpr size_t kFullMessageBatch = 50;
constexpr size_t kHeaderBatch = 250;
constexpr size_t kTargetedFlagsBatch = 1000;
// A header pass commits its rows every so many (not every batch), and at least this often, so
// that an interrupted first sync keeps what it fetched and a sync's write transaction stays short
// beside a reader.
constexpr size_t kHeaderCommitRows = 20000;
constexpr std::chrono::milliseconds kHeaderCommitInterval{1000};
// Up to this many UIDs, cache membership is probed per UID rather than by one query and one
// listing of the folder's directory (each probe is a query of its own, with its locks, and a
// file lookup).
constexpr size_t kProbeLimit = 64;
// A re-sync window larger than this reads the folder's cached rows while the server answers.
constexpr size_t kOverlapWindow = 2000;
// A first sync of a window larger than this fetches whole messages once, in batches, and reads
// the headers from them, instead of every header first and then every message again: past a few
// thousand messages the second pass over the server's copy is the largest cost of the sync.
constexpr size_t kWholeMessageWindow = 2000;
// How many UID FETCH batches are on the wire at once.
constexpr size_t kFetchPipelineDepth = 2;
// A one-pass window larger than this is read over two connections when a second one can be had:
// a server streams each connection from one process of its own, so two streams arrive about twice
// as fast. The batches are handed out in runs of at most kStreamChunkBatches.
constexpr size_t kSecondStreamWindow = 4000;
// The bodies fetched after a header pass are shared with a second session the same way when there
// are more than this many: the second connection is set up while the first reads, and from then
// on the two read about twice as fast as one.
constexpr size_t kSecondStreamBodies = 500;
constexpr size_t kStreamChunkBatches = 20;

// A folder on a server that tracks changes (CONDSTORE and ESEARCH): what its SELECT said and what
// the last complete window sync saw. The window strategy sets `next` to the mark that stands once
// the folder's sync has completed.
struct ChangeTracking {
    uint64_t highest_modseq = 0;  // of the SELECT; 0: the folder keeps none (NOMODSEQ)
    uint32_t uidnext = 0;         // of the SELECT
    std::optional<cache::ChangeMark> last;
    std::optional<cache::ChangeMark> next;
};

struct FolderContext {
    SyncSession& session;  // the folder is selected
    cache::CacheDb& db;
    std::string_view key;           // the account's cache key
    std::string_view account_name;  // for debug lines
    std::string_view folder;
    uint32_t exists = 0;  // EXISTS of the SELECT
    bool headers_only = false;
    // Receives the first reason the folder did not complete: a failed server command (the
    // connection error) or a cache write that failed ("disk full", ...). None: not recorded.
    ErrorText* failure = nullptr;
    uint32_t uidvalidity = 0;  // of the SELECT (0: the server sent none)
    // Opens a second session for a large one-pass window; none: one connection only.
    const SessionOpener* open_session = nullptr;
    // None: the server does not track changes, or the strategy does not use them.
    ChangeTracking* changes = nullptr;
    // The body files the run listed at its start; none: the folder's directory is listed when needed.
    cache::AccountBodyFiles* body_files = nullptr;
};

// The failure of a cache write of `what` ("message headers", ...): "disk full: ..." when the disk
// had no room.
ErrorText store_failure_text(std::string_view what, const ErrorText& error);

// Records `cause` as the folder's failure unless one is recorded already.
void note_failure(const FolderContext& ctx, ErrorText cause);

// Each returns true when every server command it sent succeeded and everything that arrived was
// stored.
bool sync_window(const FolderContext& ctx, uint32_t number, FolderSyncStats& stats);
bool sync_fill_missing(const FolderContext& ctx, uint32_t number, FolderSyncStats& stats);
bool sync_refresh_flags(const FolderContext& ctx, uint32_t number, FolderSyncStats& stats);
bool sync_targeted(const FolderContext& ctx, const std::vector<uint32_t>& uids, FolderSyncStats& stats);
bool run_strategy(const FolderContext& ctx, const SyncMode& mode, FolderSyncStats& stats);

// Fetches the flags of the UIDs (batches of 250, in the given order) and writes them into the
// cache; returns how many cached rows changed. Never fails: a failed batch keeps the flags that
// arrived and the next batch still runs. `complete`, when given, becomes false when a batch failed
// or could not be stored; `failure`, when given and empty, receives the first cause.
uint64_t refresh_flags_for_uids(SyncSession& session, cache::CacheDb& db, std::string_view key,
                                std::string_view folder, const std::vector<uint32_t>& uids,
                                bool* complete = nullptr, ErrorText* failure = nullptr);

}  // namespace qel::sync
