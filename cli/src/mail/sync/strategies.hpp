#pragma once
// The per-folder strategies of a sync run, run once the folder is selected and its cache trusted
// (selected_folder.hpp): window, fill-missing, refresh-flags and targeted UIDs. Each decides what
// to fetch, in batches, writes headers, flags and bodies into the cache, and returns what it made
// of the folder: its statistics, whether it completed, the first cause when it did not, and the
// change mark that stands once the folder has completed.
//
// No strategy stops its folder at the first failure: a failed command ends its batch, the next
// batch still runs, and the first failure is recorded for the report. The messages of a batch
// that arrived whole before the failure are kept (a link that always breaks after so many bytes
// still makes progress from run to run). Every cache write is its own transaction (or a part of
// one committed at least every second) and a body is marked cached only after its file is
// complete on disk, so a connection that drops at any point leaves a consistent cache that the
// next run completes. Where a strategy has verified which messages of a range of UIDs the server
// holds, the cached messages of that range the server no longer lists leave the cache.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/cache/change_mark.hpp"
#include "mail/cache/folder_state.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/sync/stats.hpp"
#include "mail/sync/sync_mode.hpp"
#include "mail/sync/sync_session.hpp"

namespace qel::cache {
class AccountBodyFiles;
}

namespace qel::sync {

// What the SELECT of a folder on a server that tracks changes (CONDSTORE and ESEARCH) said, and
// the mark the last complete window sync left.
struct ChangeTracking {
    uint64_t highest_modseq = 0;  // of the SELECT; 0: the folder keeps none (NOMODSEQ)
    uint32_t uidnext = 0;         // of the SELECT
    std::optional<cache::ChangeMark> last;
    // What the SELECT brought since `last` on a session with QRESYNC; none: not asked.
    const imap::Resync* resync = nullptr;
};

// What a strategy is given.
struct FolderContext {
    SyncSession& session;  // the folder is selected
    cache::CacheDb& db;
    std::string_view key;           // the account's cache key
    std::string_view account_name;  // for debug lines
    std::string_view folder;
    uint32_t exists = 0;  // EXISTS of the SELECT
    bool headers_only = false;
    uint32_t uidvalidity = 0;  // of the SELECT (0: the server sent none)
    uint32_t uidnext = 0;      // of the SELECT (0: the server sent none)
    // Opens a second session for a large first window; none: one connection only.
    const SessionOpener* open_session = nullptr;
    // None: the server does not track changes, or the strategy does not use them.
    const ChangeTracking* changes = nullptr;
    // The body files the run listed at its start; none: the folder's directory is listed when needed.
    cache::AccountBodyFiles* body_files = nullptr;
};

// What a strategy made of its folder.
struct StrategyOutcome {
    FolderSyncStats stats;
    // Every command it sent was answered and everything that arrived was stored.
    bool complete = true;
    // The first reason the folder did not complete: a failed server command (the connection
    // error), a cache write that failed ("disk full: ..."), messages that did not arrive. Empty:
    // none recorded.
    ErrorText failure;
    // The change mark that stands once the folder has completed (a window that keeps bodies, on a
    // folder with mod-sequences).
    std::optional<cache::ChangeMark> mark;
    // The window whose messages all have their rows once the folder has completed (a window
    // strategy's); none (size 0) otherwise. Saved with the folder's state for the listing refresh.
    cache::CachedWindow window;
};

StrategyOutcome run_strategy(const FolderContext& ctx, const SyncMode& mode);

// Nothing changed in the folder since the change mark of its last complete window sync (UIDNEXT,
// EXISTS and HIGHESTMODSEQ as the mark saw them), and a window of `number` is no larger than the
// marked one: the window of a sync that keeps bodies asks the server for nothing, and reads and
// writes no row or body file.
bool unchanged_since_mark(const FolderContext& ctx, uint32_t number);

// Why an outcome did not complete: its first recorded failure, else that a request went unanswered.
ErrorText incomplete_cause(const StrategyOutcome& outcome);

// The failure of a cache write of `what` ("message headers", ...): "disk full: ..." with what to
// do when the disk had no room.
ErrorText store_failure_text(std::string_view what, const ErrorText& error);

// The end of a range of UIDs that reaches the top of the folder: past every UID there can be.
inline constexpr uint64_t kPastEveryUid = uint64_t{1} << 32;

// The end of a verified range of UIDs that reaches the top of the folder (a window's, a walk's
// from the highest UID): the SELECT's UIDNEXT, or past every UID when the server sent none.
inline uint64_t verified_top(uint32_t uidnext) { return uidnext != 0 ? uidnext : kPastEveryUid; }

// Removes the cached messages (rows, then body files) in [`lowest`, `end`) that the server did not
// list: `listed`, sorted, is every UID the server holds in that range. `cached`, sorted, are the
// folder's cached UIDs from `lowest` up when the caller has read them; none: they are read here.
// With `body_files` (the folder's body files, sorted; a sync's, which holds the account's lock),
// the files of the range that have no row and are not listed go too. Returns how many rows were
// removed.
Result<size_t> remove_unlisted_messages(cache::CacheDb& db, std::string_view key, std::string_view folder,
                                        const std::vector<uint32_t>& listed, uint32_t lowest, uint64_t end,
                                        const std::vector<uint32_t>* cached = nullptr,
                                        const std::vector<uint32_t>* body_files = nullptr);

// What a flag refresh did.
struct FlagRefresh {
    uint64_t changed = 0;  // cached rows whose flags changed
    uint64_t removed = 0;  // cached messages the server no longer has, removed
    bool complete = true;  // every batch was answered and stored
    ErrorText failure;     // the first cause when not
};

// Fetches the flags of the UIDs (batches of 250, in the given order) and writes them into the
// cache. Never stops early: a failed batch keeps the flags that arrived and the next batch still
// runs. `verified`: the UIDs are known to be on the server; otherwise the server is asked first
// which of them it still holds, only those are named, and the cached messages it no longer has
// leave the cache.
FlagRefresh refresh_flags_for_uids(SyncSession& session, cache::CacheDb& db, std::string_view key,
                                   std::string_view folder, const std::vector<uint32_t>& uids, bool verified = true);

}  // namespace qel::sync
