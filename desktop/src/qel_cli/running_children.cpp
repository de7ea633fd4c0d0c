/*
 * Tracks live qel children so that one thread can end them while their own threads reap them. add
 * stores a pidfd under a fresh key and returns a Registration; dropping that after the reap calls
 * remove, which wakes a waiting close. close signals the children and waits for the map to empty,
 * and the Closing it returns keeps closers_ above zero until it is destroyed. The mutex guards the
 * map, the key counter and closers_. end_and_reap stands apart from the registry and serves the
 * reaping thread itself.
 */
#include "qel_cli/running_children.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "base/spawn.hpp"

namespace nuvra::qel_cli {

namespace {

// Through syscall(2): the C library's declarations of these lack C linkage for C++ here.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

int signal_pidfd(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0U)); }

}  // namespace

RunningChildren::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(other.key_) {}

RunningChildren::Registration& RunningChildren::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // Gives up the child held so far first; overwriting its key would leave that one
        // registered for good.
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        key_ = other.key_;
    }
    return *this;
}

void RunningChildren::Registration::release() {
    if (owner_) owner_->remove(key_);
    owner_ = nullptr;
}

RunningChildren::Closing::Closing(Closing&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), all_ended_(other.all_ended_) {}

RunningChildren::Closing::~Closing() {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    --owner_->closers_;
}

void RunningChildren::Child::signal(int sig) const {
    if (pidfd) (void)signal_pidfd(pidfd.get(), sig);
    else (void)::kill(pid, sig);
}

RunningChildren::Registration RunningChildren::add(pid_t pid) {
    Child child{pid, qel::base::UniqueFd(open_pidfd(pid))};
    std::lock_guard lock(mutex_);
    // Tested under the lock that close takes, so a child is either in the map when close signals
    // or finds closers_ raised here.
    if (closers_ > 0) child.signal(SIGKILL);
    const std::uint64_t key = next_key_++;
    children_.emplace(key, std::move(child));
    return Registration(this, key);
}

void RunningChildren::remove(std::uint64_t key) {
    {
        std::lock_guard lock(mutex_);
        children_.erase(key);
    }
    changed_.notify_all();
}

bool RunningChildren::closing() const {
    std::lock_guard lock(mutex_);
    return closers_ > 0;
}

RunningChildren::Closing RunningChildren::close(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    // A count and not a flag, so overlapping closes keep the registry closed until the last
    // Closing is gone.
    ++closers_;
    auto none_left = [&] { return children_.empty(); };
    for (const auto& [key, child] : children_) child.signal(SIGTERM);
    // The wait releases the mutex, which lets owners call remove. With a grace of 3000 ms the two
    // waits together take about 6 seconds at most.
    bool ended = changed_.wait_for(lock, grace, none_left);
    if (!ended) {
        for (const auto& [key, child] : children_) child.signal(SIGKILL);
        ended = changed_.wait_for(lock, grace, none_left);
    }
    return Closing(this, ended);
}

RunningChildren& running_children() {
    // Never destroyed: a thread still reaping a child at exit may yet drop its registration.
    static auto* children = new RunningChildren();
    return *children;
}

namespace {

// Waits up to `limit` for the child to end without reaping it; true when it has ended.
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
    qel::base::UniqueFd pidfd(open_pidfd(pid));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (pidfd) {
            pollfd ready{pidfd.get(), POLLIN, 0};
            const int n = ::poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (n > 0) return true;
            if (n == 0) return false;
            if (errno != EINTR) return false;
        } else {
            // Without pidfds: look now and then.
            siginfo_t info{};
            // WNOWAIT leaves the child to be reaped by wait_for_exit. With WNOHANG waitid also
            // returns 0 when nothing has ended, and si_pid is then still 0.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                return true;
            if (left.count() <= 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

void end_and_reap(pid_t pid, std::chrono::milliseconds grace) {
    (void)::kill(pid, SIGTERM);
    // The child is not reaped yet, so the number still names it even if it has just ended.
    if (!ended_within(pid, grace)) (void)::kill(pid, SIGKILL);
    (void)qel::base::wait_for_exit(pid);
}

}  // namespace nuvra::qel_cli
