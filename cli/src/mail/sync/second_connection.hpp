#pragma once
// The batches of a large first sync (a one-pass window, or the bodies after a header pass), shared
// by the connections that read them: the session that selected the folder and, when one can be
// had, a second session of the account in a thread of its own. A batch is a set of UIDs taken from the first session's view of the window, so a
// message expunged or delivered meanwhile never shifts what either connection reads. Each
// connection takes its next run of batches from one queue; a second connection the server keeps
// waiting takes nothing, and the first reads every batch without waiting for it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mail/cache/disk_room.hpp"
#include "mail/imap/client.hpp"
#include "mail/net/interrupt.hpp"
#include "mail/message_records.hpp"
#include "mail/sync/fetch_items.hpp"
#include "mail/sync/sync_session.hpp"

namespace qel::sync {

// The window's UIDs, ascending, cut into batches of a fixed size from the top: batch 0 holds the
// newest, so the batches handed out first are the newest and a run cut short keeps those.
class WindowBatches {
public:
    // `ranges`: consecutive UIDs of a batch go as one range ("1:50"); else each one is named, as
    // the body step of a single connection names them.
    WindowBatches(std::vector<uint32_t> uids, size_t batch_size, bool ranges = true);

    const std::vector<uint32_t>& uids() const { return uids_; }
    size_t count() const { return sets_.size(); }
    // The batch's UID set for UID FETCH.
    const std::string& set(size_t batch) const { return sets_[batch]; }
    // The position of `uid` among the window's UIDs; none when it is not one of them.
    std::optional<size_t> position(uint32_t uid) const;
    std::optional<size_t> batch_of(uint32_t uid) const;

private:
    std::vector<uint32_t> uids_;
    size_t batch_size_;
    std::vector<std::string> sets_;
};

// What the second connection read of one batch, for the thread that writes the cache.
struct StreamedBatch {
    size_t batch = 0;
    std::vector<mail::EmailSummary> rows;  // whole messages only
    std::vector<uint32_t> stored;          // the UIDs whose body file was written
    std::vector<uint32_t> unreadable;      // whole messages whose answer could not be read (no row)
    imap::ImapStatus status = imap::Done{};
    uint64_t bodies = 0;        // body files written
    ErrorText store_failure;    // the first body write that failed
};

// The batches not read yet, handed out in runs, and what the second connection made of those it
// took. Thread-safe.
class BatchQueue {
public:
    // `second`: a second connection will take batches too.
    BatchQueue(size_t count, bool second);

    // The next run of batches (those handed back first); empty when none is left or the queue is
    // closed. `second`: for the second connection, which holds them until it reports each one.
    std::vector<size_t> take(bool second);
    // The second connection's reports: a batch read (whatever its status), or handed back unread.
    void deliver(StreamedBatch batch);
    void give_back(size_t batch);
    // The second connection is logged in on the folder; false when the queue is closed already.
    bool second_working();
    // The second connection has ended; what it still held is handed back.
    void second_ended();

    // The second connection's batches read since the last call. With `wait`, waits until there is
    // one, a batch was handed back, or the second connection holds none; once the first session
    // is lost (`first_lost`), until there is one, or the second has read or dropped all there was.
    std::deque<StreamedBatch> collect(bool wait, bool first_lost = false);
    // Nothing to collect and none held by the second connection, and nothing left to take (or,
    // once the first session is lost, none that the second connection could still take, or the
    // queue is closed).
    bool finished(bool first_lost = false);
    // Nothing more is handed out (the sync is done, or stops reading: the disk is full). True when
    // the second connection is still being opened (the server keeps it waiting), so its connection
    // must be cut before its thread is waited for.
    bool close();

private:
    enum class Second { Opening, Working, Ended };
    size_t remaining() const { return count_ - next_ + returned_.size(); }

    std::mutex mutex_;
    std::condition_variable changed_;
    const size_t count_;
    size_t next_ = 0;
    std::deque<size_t> returned_;
    std::set<size_t> held_;  // taken by the second connection and not reported yet
    std::deque<StreamedBatch> done_;
    bool closed_ = false;
    Second second_;
};

// The second connection's thread. When the sync has read everything while the server still keeps
// the connection waiting, its connection is cut (net/interrupt.hpp), so the thread ends at once and
// is joined: no thread outlives the sync.
class SecondConnection {
public:
    SecondConnection(std::shared_ptr<BatchQueue> queue, std::shared_ptr<const WindowBatches> batches,
                     SessionOpener open, std::string key, std::string folder, uint32_t uidvalidity,
                     Fetched items = Fetched::WholeMessages, cache::DiskRoom* room = nullptr);
    // Closes the queue, cuts the connection if it is still being opened, and joins the thread.
    ~SecondConnection();
    SecondConnection(const SecondConnection&) = delete;
    SecondConnection& operator=(const SecondConnection&) = delete;

private:
    std::shared_ptr<BatchQueue> queue_;
    net::ConnectionCut cut_;
    std::thread thread_;
};

}  // namespace qel::sync
