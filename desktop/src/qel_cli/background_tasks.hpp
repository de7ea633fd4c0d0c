// Work that goes on after the command that started it has answered: marking a message read,
// following an OAuth2 sign-in to its end. Each task runs on a thread of its own, and every thread
// is joined: the finished ones when the next task starts, the rest by join_all when the program
// closes (after its runs of qel were ended, so no task waits long for one).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/result.hpp"
#include "qel_cli/joined_threads.hpp"

namespace nuvra::qel_cli {

class BackgroundTasks {
public:
    BackgroundTasks() = default;
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Starts `work` on a new thread (what it throws is dropped). The error is the system's text
    // when no thread could be started.
    qel::Status start(std::function<void()> work);

    // Asks the tasks to end (see pause) and waits for every task, also for one started while it
    // waits.
    void join_all();

    // For a task that waits before its next step: sleeps up to `time`; false as soon as join_all
    // asks the tasks to end.
    bool pause(std::chrono::milliseconds time);

private:
    std::mutex mutex_;
    std::condition_variable stop_asked_;
    bool stopping_ = false;
    JoinedThreads threads_;
};

// The program's background tasks.
BackgroundTasks& background_tasks();

}  // namespace nuvra::qel_cli
