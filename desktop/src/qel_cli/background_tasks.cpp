#include "qel_cli/background_tasks.hpp"

#include <system_error>
#include <utility>

namespace nuvra::qel_cli {

qel::Status BackgroundTasks::start(std::function<void()> work) {
    try {
        threads_.start([work = std::move(work)] {
            try {
                work();
            } catch (...) {
                // A task has nobody to report to; it ends here.
            }
        });
    } catch (const std::system_error& e) {
        return qel::make_error(e.what());
    }
    return {};
}

void BackgroundTasks::join_all() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_asked_.notify_all();
    threads_.join_all();
    std::lock_guard lock(mutex_);
    stopping_ = false;
}

bool BackgroundTasks::pause(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return !stop_asked_.wait_for(lock, time, [&] { return stopping_; });
}

BackgroundTasks& background_tasks() {
    // Never destroyed: the program joins its tasks before it returns from main.
    static auto* tasks = new BackgroundTasks();
    return *tasks;
}

}  // namespace nuvra::qel_cli
