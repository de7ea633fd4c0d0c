#include "mail/sync/second_connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

#include "mail/cache/body_files.hpp"
#include "mail/net/interrupt.hpp"
#include "mail/sync/fetch_items.hpp"
#include "mail/sync/strategy_parts.hpp"
#include "platform/debug_log.hpp"

namespace qel::sync {
namespace {

// Reads the runs the queue hands out on a second session (whole messages, or bodies of cached
// rows), each answer read as the first session's stream reads it (read_item), writing the body
// files itself; the rows go back through the queue to the thread that writes the cache.
void read_on_second_session(BatchQueue& queue, const WindowBatches& batches, const SessionOpener& open,
                            const std::string& key, const std::string& folder, uint32_t uidvalidity,
                            Fetched items, cache::DiskRoom* room) {
    auto client = open();
    if (!client) return;
    // The same mailbox (the same UIDs), or nothing from here.
    auto examined = client->examine(folder);
    if (!examined || examined->uid_validity.value_or(0) != uidvalidity) {
        log_body("second stream for folder '{}' not used: the mailbox differs", folder);
        (void)client->logout();
        return;
    }
    SyncSession session(*client);
    if (!queue.second_working()) return session.logout();
    cache::BodyDirectory bodies(key, folder, room);
    for (;;) {
        const std::vector<size_t> run = queue.take(true);
        if (run.empty()) break;
        std::vector<std::string> sets;
        for (size_t batch : run) sets.push_back(batches.set(batch));
        std::vector<StreamedBatch> read(run.size());
        session.fetch_pipelined(
            sets, fetched_items(items), kFetchPipelineDepth,
            [&](imap::FetchItem& item) {
                auto uid = item.uid();
                auto batch = uid ? batches.batch_of(*uid) : std::nullopt;
                auto index = batch ? std::find(run.begin(), run.end(), *batch) : run.end();
                if (index == run.end()) return;
                ItemReading reading = read_item(item, items);
                if (!reading.answered) return;
                StreamedBatch& into = read[static_cast<size_t>(index - run.begin())];
                if (reading.unreadable(items)) into.unreadable.push_back(*uid);
                if (reading.message != nullptr && !reading.message->empty()) {
                    if (auto written = bodies.write(*uid, *reading.message)) {
                        ++into.bodies;
                        into.stored.push_back(*uid);
                    } else if (into.store_failure.empty()) {
                        into.store_failure = written.error();
                    }
                }
                if (reading.row) into.rows.push_back(std::move(*reading.row));
            },
            [&](size_t index, const imap::ImapStatus& status) {
                StreamedBatch& batch = read[index];
                batch.batch = run[index];
                // A lost connection's batches are read again on the first session; after an
                // interrupt the rows read so far are kept with their bodies instead.
                if (!status && status.error().is_connection_level() && net::interrupting_signal() == 0) {
                    queue.give_back(batch.batch);
                    batch = StreamedBatch{};
                } else {
                    batch.status = status;
                    queue.deliver(std::move(batch));
                }
            });
        if (session.lost()) return;
    }
    session.logout();
}

}  // namespace

WindowBatches::WindowBatches(std::vector<uint32_t> uids, size_t batch_size, bool ranges)
    : uids_(std::move(uids)), batch_size_(batch_size) {
    std::sort(uids_.begin(), uids_.end());
    uids_.erase(std::unique(uids_.begin(), uids_.end()), uids_.end());
    for_each_batch_from_top(uids_, batch_size_, [&](std::span<const uint32_t> batch) {
        if (!ranges) {
            sets_.push_back(uid_set_text(batch));
            return;
        }
        std::string set;
        for (size_t i = 0; i < batch.size();) {
            size_t last = i;
            while (last + 1 < batch.size() && batch[last + 1] == batch[last] + 1) ++last;
            if (!set.empty()) set += ',';
            set += last == i ? std::to_string(batch[i]) : fmt::format("{}:{}", batch[i], batch[last]);
            i = last + 1;
        }
        sets_.push_back(std::move(set));
    });
}

std::optional<size_t> WindowBatches::position(uint32_t uid) const {
    auto found = std::lower_bound(uids_.begin(), uids_.end(), uid);
    if (found == uids_.end() || *found != uid) return std::nullopt;
    return static_cast<size_t>(found - uids_.begin());
}

std::optional<size_t> WindowBatches::batch_of(uint32_t uid) const {
    auto at = position(uid);
    if (!at) return std::nullopt;
    return (uids_.size() - 1 - *at) / batch_size_;
}

BatchQueue::BatchQueue(size_t count, bool second) : count_(count), second_(second ? Second::Opening : Second::Ended) {}

std::vector<size_t> BatchQueue::take(bool second) {
    std::lock_guard lock(mutex_);
    std::vector<size_t> run;
    if (closed_ || (second && second_ != Second::Working)) return run;
    // Shorter runs towards the end, so that neither connection is left with a long tail alone.
    const size_t size = std::min(remaining(), std::clamp<size_t>(remaining() / 4, 2, kStreamChunkBatches));
    while (run.size() < size && !returned_.empty()) {
        run.push_back(returned_.front());
        returned_.pop_front();
    }
    while (run.size() < size && next_ < count_) run.push_back(next_++);
    if (second) held_.insert(run.begin(), run.end());
    return run;
}

void BatchQueue::deliver(StreamedBatch batch) {
    {
        std::lock_guard lock(mutex_);
        held_.erase(batch.batch);
        done_.push_back(std::move(batch));
    }
    changed_.notify_all();
}

void BatchQueue::give_back(size_t batch) {
    {
        std::lock_guard lock(mutex_);
        if (held_.erase(batch) != 0) returned_.push_back(batch);
    }
    changed_.notify_all();
}

bool BatchQueue::second_working() {
    std::lock_guard lock(mutex_);
    if (closed_ || second_ != Second::Opening) return false;
    second_ = Second::Working;
    return true;
}

void BatchQueue::second_ended() {
    {
        std::lock_guard lock(mutex_);
        second_ = Second::Ended;
        returned_.insert(returned_.end(), held_.begin(), held_.end());
        held_.clear();
    }
    changed_.notify_all();
}

std::deque<StreamedBatch> BatchQueue::collect(bool wait, bool first_lost) {
    std::unique_lock lock(mutex_);
    if (wait && first_lost) {
        changed_.wait(lock, [&] {
            return !done_.empty() || second_ == Second::Ended || (remaining() == 0 && held_.empty());
        });
    } else if (wait) {
        changed_.wait(lock, [&] { return !done_.empty() || (!closed_ && !returned_.empty()) || held_.empty(); });
    }
    return std::exchange(done_, {});
}

bool BatchQueue::finished(bool first_lost) {
    std::lock_guard lock(mutex_);
    return done_.empty() && held_.empty() && (remaining() == 0 || closed_ || (first_lost && second_ == Second::Ended));
}

bool BatchQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return second_ == Second::Opening;
}

SecondConnection::SecondConnection(std::shared_ptr<BatchQueue> queue, std::shared_ptr<const WindowBatches> batches,
                                   SessionOpener open, std::string key, std::string folder, uint32_t uidvalidity,
                                   Fetched items, cache::DiskRoom* room)
    : queue_(std::move(queue)) {
    try {
        thread_ = std::thread([this, queue = queue_, batches = std::move(batches), open = std::move(open),
                               key = std::move(key), folder = std::move(folder), uidvalidity, items, room] {
            const net::ConnectionCutScope cut_scope(cut_);
            // Nothing may escape the thread: whatever goes wrong, its batches go back to the first session.
            try {
                read_on_second_session(*queue, *batches, open, key, folder, uidvalidity, items, room);
            } catch (...) {
                try {
                    log_body("second stream for folder '{}' ended by an error", folder);
                } catch (...) {
                }
            }
            try {
                queue->second_ended();
            } catch (...) {
            }
        });
    } catch (const std::exception&) {
        queue_->second_ended();  // no thread: the first session reads everything
    }
}

SecondConnection::~SecondConnection() {
    // The server has not let the connection in yet: instead of waiting for it to give up, end
    // the connection here (its reads and writes fail at once), so the thread ends now.
    if (queue_->close()) cut_.cut();
    if (thread_.joinable()) thread_.join();
}

}  // namespace qel::sync
