#pragma once
// A strategy at work on its folder (FolderRun) and what every strategy reads with: the batch sizes
// and FETCH items, pipelined UID FETCH batches and the cache's view of the folder's rows and body
// files. Only the strategies' own files include it (through strategy_parts.hpp).

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/cache/body_files.hpp"
#include "mail/cache/disk_room.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/imap/client.hpp"
#include "mail/sync/strategies.hpp"
#include "platform/debug_log.hpp"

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
constexpr size_t kStreamChunkBatches = 20;
// The bodies fetched after a header pass are shared with a second session the same way when there
// are more than this many: the second connection is set up while the first reads, and from then
// on the two read about twice as fast as one.
constexpr size_t kSecondStreamBodies = 500;
// Up to this many UIDs of a window synced by its change mark are looked up one by one (a row
// query and a file lookup each) rather than by reading the folder's rows and body directory.
constexpr size_t kMarkedProbeLimit = 4096;

inline constexpr std::string_view kHeaderItems = "(UID FLAGS BODY.PEEK[HEADER])";
inline constexpr std::string_view kFullItems = "(UID FLAGS BODY.PEEK[])";
inline constexpr std::string_view kBodyItems = "(BODY.PEEK[])";
inline constexpr std::string_view kFlagItems = "(UID FLAGS)";

template <class... Args>
void log_body(fmt::format_string<Args...> format, Args&&... args) {
    if (platform::debug_log_enabled()) platform::debug_log("sync:body", fmt::format(format, std::forward<Args>(args)...));
}

// A strategy at work on its folder: the context it reads and the outcome it builds.
class FolderRun {
public:
    explicit FolderRun(const FolderContext& context);

    const FolderContext& ctx;
    StrategyOutcome outcome;

    FolderSyncStats& stats() { return outcome.stats; }
    // The folder did not complete; `cause` is recorded unless a first one is already.
    void fail(ErrorText cause);
    // ...because a command failed (nothing happens when it succeeded).
    void fail_fetch(const imap::ImapStatus& status);
    // ...because a cache write of `what` failed.
    void fail_store(std::string_view what, const ErrorText& error);
    // A cache write failed for lack of room: reading more would only fill the disk again.
    bool out_of_room() const { return out_of_room_; }
    // A row could not be written for lack of room (bodies may have stopped before, while rows fit).
    bool rows_out_of_room() const { return rows_out_of_room_; }
    // Rows that did not fit are tried again, fewer at a time (the failure stays recorded).
    void retry_rows() { rows_out_of_room_ = false; }
    // The count a cache write reports; a failed write counts nothing and fails the folder.
    uint64_t stored_count(std::string_view what, const Result<uint64_t>& result);
    // The cache's rows say so and the body file is on disk (with `--headers-only`: a row).
    bool is_present(uint32_t uid);
    // The room kept on the cache's disk for the rows of the bodies written (none with
    // `--headers-only`): body writers take from it, the row writers give back what they committed.
    cache::DiskRoom* room() { return room_.get(); }
    // Bodies written and then removed again (their rows could not be stored) are not counted.
    void bodies_removed(size_t count);
    // A message whose answer could not be read (no row made), to be asked for again once the
    // strategy is done (reread_headers).
    void note_unreadable(uint32_t uid) { unreadable_.push_back(uid); }
    std::vector<uint32_t> take_unreadable() { return std::move(unreadable_); }
    // The folder's body files as the run listed them at its start (folder_body_files), read once.
    const std::vector<uint32_t>& body_files();
    // Of `inserted` new rows among `rows`, how many arrived since the cache last saw the folder:
    // those above the highest UID cached when the run began (none cached: every one). A UID
    // above it cannot have had a row before, so each of those is one of the new rows.
    uint64_t arrived_of(const std::vector<mail::EmailSummary>& rows, uint64_t inserted) const;

private:
    uint32_t highest_before_ = 0;  // 0: nothing was cached
    bool out_of_room_ = false;
    bool rows_out_of_room_ = false;
    std::optional<std::vector<uint32_t>> body_files_;
    std::unique_ptr<cache::DiskRoom> room_;
    std::vector<uint32_t> unreadable_;
};

// Calls `each` with consecutive slices of at most `size` UIDs.
template <class F>
void for_each_batch(const std::vector<uint32_t>& uids, size_t size, F&& each) {
    for (size_t begin = 0; begin < uids.size(); begin += size) {
        each(std::span<const uint32_t>(uids.data() + begin, std::min(size, uids.size() - begin)));
    }
}

// Calls `each` with slices of at most `size` UIDs of `sorted` (ascending), the highest slice
// first: a run cut short has fetched the newest messages, not the oldest.
template <class F>
void for_each_batch_from_top(const std::vector<uint32_t>& sorted, size_t size, F&& each) {
    for (size_t end = sorted.size(); end > 0;) {
        const size_t begin = end > size ? end - size : 0;
        each(std::span<const uint32_t>(sorted.data() + begin, end - begin));
        end = begin;
    }
}

// The UID FETCH of `uids` in batches of `size`, the newest (highest UIDs) first, with
// the next batch's command sent while the current one's answer streams in. `on_item(batch, uid,
// item)` sees each answer that carries a UID of a batch; `on_done(batch, status)` follows each
// batch's tagged answer; `while_answered` as for SyncSession::fetch_pipelined. Returns true when
// every batch succeeded.
bool fetch_uid_batches(SyncSession& session, const std::vector<uint32_t>& uids, size_t size, std::string_view items,
                       const std::function<void(size_t, uint32_t, imap::FetchItem&)>& on_item,
                       const std::function<void(size_t, const imap::ImapStatus&)>& on_done,
                       const std::function<void()>& while_answered = {});

// The folder's body files (sorted): those the run listed at its start, or one listing now.
std::vector<uint32_t> folder_body_files(const FolderContext& ctx);

// Of the UIDs, those with a cached row (sorted): one probe each for a few, one listing of the
// folder's UIDs for many.
std::vector<uint32_t> cached_among(const FolderContext& ctx, const std::vector<uint32_t>& uids);

}  // namespace qel::sync
