// The runs of qel going on now, so that closing the program ends them instead of waiting for
// them: each gets SIGTERM (qel keeps what it fetched and stops), and SIGKILL when it is still
// there after a short grace. The thread that started a child goes on reaping it; the registry only
// signals, through a pidfd, so a child reaped a moment ago is never mistaken for a new process
// that got the same number.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "base/unique_fd.hpp"

namespace nuvra::qel_cli {

class RunningChildren {
public:
    // Keeps one child registered; dropped once the child has been reaped.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { release(); }

    private:
        friend class RunningChildren;
        Registration(RunningChildren* owner, std::uint64_t key) : owner_(owner), key_(key) {}
        void release();
        RunningChildren* owner_ = nullptr;
        std::uint64_t key_ = 0;
    };

    // The registry stays closed while this lives: every child added is killed at once.
    class Closing {
    public:
        Closing(Closing&& other) noexcept;
        Closing& operator=(Closing&&) = delete;
        ~Closing();
        // Whether every child registered was reaped in time.
        bool all_ended() const { return all_ended_; }

    private:
        friend class RunningChildren;
        Closing(RunningChildren* owner, bool all_ended) : owner_(owner), all_ended_(all_ended) {}
        RunningChildren* owner_;
        bool all_ended_;
    };

    RunningChildren() = default;
    RunningChildren(const RunningChildren&) = delete;
    RunningChildren& operator=(const RunningChildren&) = delete;

    // Registers a child the caller has just started and will reap. While the registry is closed
    // the child is killed at once (it was started in the moment the program began to close).
    Registration add(pid_t pid);

    // True while closed: no new run should start.
    bool closing() const;

    // Ends every registered child: SIGTERM now, SIGKILL to those not yet reaped after `grace`,
    // then waits up to `grace` again for their owners to reap them.
    [[nodiscard]] Closing close(std::chrono::milliseconds grace);

private:
    struct Child {
        pid_t pid;
        qel::base::UniqueFd pidfd;  // none where the system has no pidfds: then the number is used
        void signal(int sig) const;
    };
    void remove(std::uint64_t key);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Child> children_;
    std::uint64_t next_key_ = 1;
    int closers_ = 0;
};

// The program's own runs of qel.
RunningChildren& running_children();

// For the one thread that reaps `pid` and wants it gone now: SIGTERM, SIGKILL after `grace` when
// it has not ended, then reaps it.
void end_and_reap(pid_t pid, std::chrono::milliseconds grace);

// How long a run of qel gets to end after SIGTERM when the program closes.
inline constexpr std::chrono::milliseconds stop_grace{3000};

}  // namespace nuvra::qel_cli
