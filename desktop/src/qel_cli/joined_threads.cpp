#include "qel_cli/joined_threads.hpp"

#include <utility>

namespace nuvra::qel_cli {

void JoinedThreads::start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    // A thread marked done has let go of the lock for the last time: joining it takes no wait.
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        it = threads_.erase(it);
    }
    Entry& entry = threads_.emplace_back();
    try {
        entry.thread = std::thread([this, &entry, work = std::move(work)] {
            work();
            std::lock_guard done_lock(mutex_);
            entry.done = true;
        });
    } catch (...) {
        threads_.pop_back();
        throw;
    }
}

void JoinedThreads::join_all() {
    for (;;) {
        // The entries keep their addresses in `taken`, where their threads mark them done.
        std::list<Entry> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(threads_);
        }
        if (taken.empty()) return;
        for (auto& entry : taken) entry.thread.join();
    }
}

}  // namespace nuvra::qel_cli
