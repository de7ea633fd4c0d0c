#pragma once
// How the messages a strategy asked for reach the cache: one stream per fetch, whatever the
// strategy. A strategy chooses the UIDs and what to fetch of them (headers, whole messages, or the
// bodies of rows it has); the stream reads each answer, writes body files, hands rows to the row
// writer, which commits at least every second and whenever the server pauses, keeps the room on
// the disk, notes answers that could not be read and reports progress. A body file is written
// before its row and goes again when its row cannot be stored, so no body is left without its row.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "mail/cache/body_files.hpp"
#include "mail/cache/email_rows.hpp"
#include "mail/sync/fetch_items.hpp"
#include "mail/sync/folder_run.hpp"
#include "mail/sync/second_connection.hpp"

namespace qel::sync {

// Header rows written a batch at a time into transactions committed every kHeaderCommitRows rows,
// at least every kHeaderCommitInterval (checked with every batch and, through tick(), with every
// message that arrives; a caller hands over the rows of a batch still arriving once due() says
// so, and everything when the server pauses: see WhileIdle) and at the end; a batch's counts reach
// the statistics, and the debug log says its rows are persisted, only once they are committed.
// Body files written before their rows are handed over with them: when their rows cannot be
// stored, the files are removed, so that no body file is left without its row. Bodies of rows
// cached already are marked in the same transactions.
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
    // The body files of cached rows are complete on disk: their rows say so.
    void mark_bodies(const std::vector<uint32_t>& uids);
    // kHeaderCommitInterval has passed since the last commit (or since the writer began).
    bool due() const { return std::chrono::steady_clock::now() - last_commit_ >= kHeaderCommitInterval; }
    // Commits what was written once due().
    void tick();
    void commit();

private:
    bool begin();
    void drop_bodies(const std::vector<uint32_t>& uids);

    FolderRun& run_;
    std::unique_ptr<cache::Transaction> open_;
    std::chrono::steady_clock::time_point last_commit_ = std::chrono::steady_clock::now();
    uint64_t pending_new_ = 0;
    uint64_t pending_arrived_ = 0;
    uint64_t pending_flags_ = 0;
    size_t pending_rows_ = 0;
    size_t pending_marked_ = 0;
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

// FETCH items and batch size of each kind.
std::string_view fetched_items(Fetched what);
size_t fetched_batch(Fetched what);

// The answers of one fetch of the folder's selected session, in `batches` batches, to the cache.
// The caller sends the commands and hands each answer (take) and the end of each batch's answer
// (batch_done) over; what a second session read comes through take_streamed. A batch's rows go to
// the writer a header batch at a time, and sooner once it is due to commit.
class MessageStream {
public:
    // `wanted`: how many messages were asked for, for the progress reports.
    MessageStream(FolderRun& run, Fetched what, size_t batches, size_t wanted);
    ~MessageStream() { flush(); }
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    // An answer of `batch` that carries the asked-for `uid`.
    void take(size_t batch, uint32_t uid, imap::FetchItem& item);
    // The tagged answer of `batch`.
    void batch_done(size_t batch, const imap::ImapStatus& status);
    // What the second session read of one batch.
    void take_streamed(StreamedBatch& batch);
    // Hands every row and body that arrived to the writer and commits.
    void flush();

    // Every batch was answered OK.
    bool complete() const { return complete_; }
    // The UIDs whose rows are stored (Bodies: whose bodies are), sorted; after flush().
    std::vector<uint32_t> stored();
    // The UIDs whose rows were handed to the writer, stored or not, in the order they came; after
    // stored().
    const std::vector<uint32_t>& answered() const { return handed_; }
    // The UIDs whose answer could not be read (no row made; asked for again by reread_headers,
    // unless this is that second reading).
    const std::vector<uint32_t>& unreadable() const { return unreadable_; }

private:
    void hand_over(size_t batch);
    void progress();

    FolderRun& run_;
    const Fetched what_;
    const size_t wanted_;
    const uint64_t bodies_before_;
    cache::BodyDirectory bodies_;
    HeaderRowWriter writer_;
    std::vector<std::vector<mail::EmailSummary>> rows_;  // by batch, not handed over yet
    std::vector<std::vector<uint32_t>> written_;         // body files of each batch, not handed over yet
    std::vector<uint32_t> handed_;
    std::vector<uint32_t> unreadable_;
    bool complete_ = true;
    WhileIdle idle_;  // last: the hook goes before the rest of the stream
};

// Fetches `uids` (in this order, pipelined batches) through a MessageStream. `while_answered`
// runs once the first commands are on the wire, before any answer is read (not when there is
// nothing to ask for or nothing could be sent). `stored` (when given) receives the stream's
// stored(), with what keep_newest added. True when every batch succeeded.
bool stream_uids(FolderRun& run, Fetched what, const std::vector<uint32_t>& uids,
                 std::vector<uint32_t>* stored = nullptr, const std::function<void()>& while_answered = {});

// Fetches the messages at sequence numbers `first` to `last` (one FETCH, for a window read by
// position before its UIDs are known) through a MessageStream; `stored` (when given) receives the
// stream's stored(), with what keep_newest added. True when the FETCH succeeded.
bool stream_sequence_range(FolderRun& run, Fetched what, uint32_t first, uint32_t last,
                           std::vector<uint32_t>* stored = nullptr);

// The rule for a full disk, on every path that stores rows: once bodies or rows no longer fit, the
// messages of `asked` (sorted) without a row (not in `stored`, sorted) get their headers, newest
// first, for as long as rows still fit; `stored` gains them, and a failure the run recorded says
// how many were kept.
void keep_newest(FolderRun& run, const std::vector<uint32_t>& asked, std::vector<uint32_t>& stored);


// The new messages of a window over cached rows. A window that keeps bodies gets a few of them
// (up to kSecondStreamBodies) whole in one pass, so the server reads each new message once.
// Otherwise their headers, and the body step fetches the bodies (on two sessions when there are
// many). `stored` receives the UIDs whose row was written, sorted; `while_answered` as for
// stream_uids.
struct FreshFetch {
    bool complete = true;  // every batch succeeded
    bool whole = false;    // the bodies came with the rows: the body step need not ask for them
};
FreshFetch fetch_fresh(FolderRun& run, const std::vector<uint32_t>& fresh, std::vector<uint32_t>& stored,
                       const std::function<void()>& while_answered = {});

}  // namespace qel::sync
