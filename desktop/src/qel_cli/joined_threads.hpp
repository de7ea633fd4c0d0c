// Threads that are always joined, never detached: one that has finished is joined when the next
// one starts, and join_all joins the rest.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace nuvra::qel_cli {

class JoinedThreads {
public:
    JoinedThreads() = default;
    ~JoinedThreads() { join_all(); }
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;

    // Runs `work` on a new thread. Throws std::system_error when no thread can be started.
    void start(std::function<void()> work);

    // Waits for every thread, also for one started while it waits.
    void join_all();

private:
    struct Entry {
        std::thread thread;
        bool done = false;
    };
    std::mutex mutex_;
    std::list<Entry> threads_;
};

}  // namespace nuvra::qel_cli
