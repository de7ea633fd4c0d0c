// The pool that runs the asynchronous IPC commands. Each task may block for a long time (a qel
// run, a dialog, a download), so the pool grows a thread whenever no thread is idle, up to a cap,
// and an idle thread ends after a while. Tasks are numbered in the order they were submitted.
// The pool owns its threads: an ended thread is joined when the next one starts, and shutdown
// (or the destructor) joins them all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "qel_cli/joined_threads.hpp"

namespace nuvra::app {

class BlockingPool {
public:
    // `run` gets the task's number; `cancel` is called instead when the pool shuts down before
    // the task ran.
    struct Task {
        std::function<void(std::uint64_t id)> run;
        std::function<void(std::uint64_t id)> cancel;
    };

    explicit BlockingPool(std::size_t max_threads = 64, std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues the task; returns its number. After shutdown the task is cancelled at once.
    std::uint64_t submit(Task task);

    // Cancels every queued task, waits for the running ones to end and joins every thread.
    void shutdown();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<std::pair<std::uint64_t, Task>> queue_;
    std::size_t max_threads_;
    std::chrono::milliseconds idle_timeout_;
    std::size_t threads_ = 0;  // workers that have not yet left work()
    std::size_t idle_ = 0;
    std::uint64_t next_id_ = 1;
    bool stopping_ = false;
    qel_cli::JoinedThreads workers_;  // last: its destructor joins before the rest goes
};

}  // namespace nuvra::app
