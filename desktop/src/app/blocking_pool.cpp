/*
 * Runs queued tasks on threads that are started on demand. submit appends to the queue and then
 * either starts a worker or wakes one, and work takes tasks from the front until it has been idle
 * too long or the pool stops. The mutex guards the queue, the counters and the stop flag, and is
 * released around every callback. shutdown takes the queue away, cancels what was in it, waits
 * until the last worker has left its loop and then joins the threads.
 */
#include "app/blocking_pool.hpp"

#include <system_error>
#include <utility>

namespace nuvra::app {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() { shutdown(); }

std::uint64_t BlockingPool::submit(Task task) {
    std::unique_lock lock(mutex_);
    const std::uint64_t id = next_id_++;
    if (stopping_) {
        // Released first, so the callback may call submit again without blocking on the mutex.
        lock.unlock();
        if (task.cancel) task.cancel(id);
        return id;
    }
    queue_.emplace_back(id, std::move(task));
    // A woken worker counts as idle until it has the mutex again, so the queue's length matters:
    // with one idle thread, a second queued task starts another.
    if (idle_ < queue_.size() && threads_ < max_threads_) {
        try {
            workers_.start([this] { work(); });
            // The mutex is still held, so the new worker cannot lower the count before it was
            // raised.
            ++threads_;
            return id;
        } catch (const std::system_error&) {
            // No new thread: a running one takes the task when it is free; without one, nobody would.
            if (threads_ == 0) {
                // The mutex was held since the task was appended, so the last entry is this very
                // task.
                auto [queued_id, queued] = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();
                if (queued.cancel) queued.cancel(queued_id);
                return id;
            }
        }
    }
    wake_.notify_one();
    return id;
}

void BlockingPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool woke = wake_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_ || (!woke && queue_.empty())) break;
        auto [id, task] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (task.run) task.run(id);
        lock.lock();
    }
    --threads_;
    all_done_.notify_all();
}

void BlockingPool::shutdown() {
    std::deque<std::pair<std::uint64_t, Task>> cancelled;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        // Workers that wake now find the stop flag and leave, so a task is either run or
        // cancelled, not both.
        cancelled.swap(queue_);
        wake_.notify_all();
    }
    for (auto& [id, task] : cancelled)
        if (task.cancel) task.cancel(id);
    {
        std::unique_lock lock(mutex_);
        // A task must not call this: its own thread would still be counted, and the wait would not
        // end.
        all_done_.wait(lock, [&] { return threads_ == 0; });
    }
    workers_.join_all();
}

}  // namespace nuvra::app
