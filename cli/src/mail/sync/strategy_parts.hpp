#pragma once
// What the strategies (strategies.hpp) share: the batch sizes, the folder run that collects a
// strategy's outcome, pipelined UID FETCH batches, the header row writer, body files and the
// removal of messages the server no longer has. Only the strategies' own files include it.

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
    // The count a cache write reports; a failed write counts nothing and fails the folder.
    uint64_t stored_count(std::string_view what, const Result<uint64_t>& result);
    // The cache's rows say so and the body file is on disk (with `--headers-only`: a row).
    bool is_present(uint32_t uid);
    // The room kept on the cache's disk for the rows of the bodies written (none with
    // `--headers-only`): body writers take from it, the row writers give back what they committed.
    cache::DiskRoom* room() { return room_.get(); }
    // Bodies written and then removed again (their rows could not be stored) are not counted.
    void bodies_removed(size_t count);
    // The item's row when its answer can be read (readable_summary); otherwise its UID is noted,
    // to be asked for again once the strategy is done (reread_headers).
    std::optional<mail::EmailSummary> read_row(const imap::FetchItem& item);
    void note_unreadable(uint32_t uid) { unreadable_.push_back(uid); }
    std::vector<uint32_t> take_unreadable() { return std::move(unreadable_); }

private:
    bool out_of_room_ = false;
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

// The UID FETCH of `uids` in batches of `size` (the same batches as one command at a time), with
// the next batch's command sent while the current one's answer streams in. `on_item(batch, uid,
// item)` sees each answer that carries a UID of a batch; `on_done(batch, status)` follows each
// batch's tagged answer; `while_answered` as for SyncSession::fetch_pipelined. Returns true when
// every batch succeeded.
bool fetch_uid_batches(SyncSession& session, const std::vector<uint32_t>& uids, size_t size, std::string_view items,
                       const std::function<void(size_t, uint32_t, imap::FetchItem&)>& on_item,
                       const std::function<void(size_t, const imap::ImapStatus&)>& on_done,
                       const std::function<void()>& while_answered = {});

// Marks bodies whose files are complete on disk, in one write transaction (one commit per batch,
// not per message).
void mark_bodies_cached(FolderRun& run, const std::vector<uint32_t>& uids);

// Writes a fetched message's body file; true when it is complete on disk.
bool store_body(FolderRun& run, cache::BodyDirectory& bodies, uint32_t uid, const std::string& message);

// Header rows written a batch at a time into transactions committed every kHeaderCommitRows rows,
// at least every kHeaderCommitInterval (checked with every batch and, through tick(), with every
// message that arrives; a caller hands over the rows of a batch still arriving once due() says
// so, and everything when the server pauses: see WhileIdle) and at the end; a batch's counts
// reach the statistics, and the debug log
// says its rows are persisted, only once they are committed. Body files written before their rows
// (a window read in one pass) are handed over with them: when their rows cannot be stored, the
// files are removed, so that no body file is left without its row.
class HeaderRowWriter {
public:
    explicit HeaderRowWriter(FolderRun& run) : run_(run) {}
    ~HeaderRowWriter() { commit(); }
    HeaderRowWriter(const HeaderRowWriter&) = delete;
    HeaderRowWriter& operator=(const HeaderRowWriter&) = delete;

    // The rows, and with `flags` the flags of rows that may be cached already, emptied afterwards;
    // `bodies`: the UIDs among the rows whose body file was written for them.
    void write(std::vector<mail::EmailSummary>& rows, std::vector<cache::FlagTriple>* flags = nullptr,
               const std::vector<uint32_t>* bodies = nullptr);
    // kHeaderCommitInterval has passed since the last commit (or since the writer began).
    bool due() const { return std::chrono::steady_clock::now() - last_commit_ >= kHeaderCommitInterval; }
    // Commits what was written once due().
    void tick();
    void commit();

private:
    void drop_bodies(const std::vector<uint32_t>& uids);

    FolderRun& run_;
    std::unique_ptr<cache::Transaction> open_;
    std::chrono::steady_clock::time_point last_commit_ = std::chrono::steady_clock::now();
    uint64_t pending_new_ = 0;
    uint64_t pending_flags_ = 0;
    size_t pending_rows_ = 0;
    std::vector<uint32_t> pending_bodies_;
};

// While it lives, `hook` runs whenever the server pauses in the middle of an answer of the
// session (SyncSession::while_idle): a slow link's rows are committed during its pauses.
class WhileIdle {
public:
    WhileIdle(SyncSession& session, std::function<void()> hook) : session_(session) {
        session_.while_idle(std::move(hook));
    }
    ~WhileIdle() { session_.while_idle({}); }
    WhileIdle(const WhileIdle&) = delete;
    WhileIdle& operator=(const WhileIdle&) = delete;

private:
    SyncSession& session_;
};

// The folder's body files (sorted): those the run listed at its start, or one listing now.
std::vector<uint32_t> folder_body_files(const FolderContext& ctx);

// Of the UIDs, those with a cached row (sorted): one probe each for a few, one listing of the
// folder's UIDs for many.
std::vector<uint32_t> cached_among(const FolderContext& ctx, const std::vector<uint32_t>& uids);

// The headers of messages not cached yet (UID FETCH, pipelined batches), each batch's rows
// written as it is answered; `stored` receives the UIDs whose row was written, sorted.
// `while_answered` runs once the first commands are on the wire, before any answer is read (not
// when there is nothing to ask for or nothing could be sent). True when every batch succeeded.
bool fetch_fresh_headers(FolderRun& run, const std::vector<uint32_t>& fresh, std::vector<uint32_t>& stored,
                         const std::function<void()>& while_answered = {});

// The new messages of a window over cached rows. A window that keeps bodies gets a few of them
// (up to kSecondStreamBodies) whole in one pass, in batches of kFullMessageBatch, each body written
// as it arrives and the batch's rows (read from the same messages) after it, so the server reads
// each new message once; body files whose rows cannot be stored are removed again. Otherwise their
// headers (fetch_fresh_headers), and the body step fetches the bodies (on two sessions when there
// are many). `stored` and `while_answered` as for fetch_fresh_headers.
struct FreshFetch {
    bool complete = true;  // every batch succeeded
    bool whole = false;    // the bodies came with the rows: the body step need not ask for them
};
FreshFetch fetch_fresh(FolderRun& run, const std::vector<uint32_t>& fresh, std::vector<uint32_t>& stored,
                       const std::function<void()>& while_answered = {});


// Removes the cached messages in [`lowest`, `end`) that the server did not list (`listed`, sorted,
// is every UID the server holds in that range). `cached`, sorted, are the folder's cached UIDs
// from `lowest` up when the caller has read them; none: they are read here. A failure to remove is
// the folder's failure.
void remove_unlisted(FolderRun& run, const std::vector<uint32_t>& listed, uint32_t lowest, uint64_t end,
                     const std::vector<uint32_t>* cached = nullptr);

// Asks once more for the headers of the messages whose answers could not be read, and, with
// `repair`, of the folder's rows an earlier run stored without any header; stores those that can
// be read now. A message not cached that still cannot be read leaves the folder incomplete.
void reread_headers(FolderRun& run, bool repair);

// The refresh-flags, fill-missing and targeted strategies (strategies.cpp), and the window
// strategy (window.cpp) with its first-sync passes (first_window.cpp).
void sync_window(FolderRun& run, uint32_t number);
// A window over a folder without cached rows: the headers by sequence range, a batch at a time;
// `uids` receives the window's UIDs that got a row. `may_be_cached` false: no flags to reconcile.
bool window_headers(FolderRun& run, const std::string& range, uint32_t start, bool may_be_cached,
                    std::vector<uint32_t>& uids);
// A large window over a folder without cached rows, in one pass of whole messages; `window_lowest`
// receives the window's lowest UID.
bool window_whole_messages(FolderRun& run, uint32_t start, uint32_t& window_lowest);
// The missing bodies of a window whose rows are cached, shared with a second session.
bool bodies_on_two_sessions(FolderRun& run, std::vector<uint32_t> missing);

}  // namespace qel::sync
