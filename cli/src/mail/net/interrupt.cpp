#include "mail/net/interrupt.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>

namespace qel::net {
namespace {

// A fixed table, so that the handler touches nothing but atomics and shutdown(2). A slot holds
// the descriptor plus one; 0 is a free slot.
constexpr size_t kWatched = 64;
std::array<std::atomic<int>, kWatched> watched{};
std::atomic<int> received{0};

// The cut the connections this thread opens belong to (ConnectionCutScope).
thread_local ConnectionCut* thread_cut = nullptr;

struct sigaction previous_int {};
struct sigaction previous_term {};

void shut_down_all() {
    for (auto& slot : watched) {
        const int held = slot.load();
        if (held > 0) (void)::shutdown(held - 1, SHUT_RDWR);
    }
}

extern "C" void on_interrupt(int signal) {
    int none = 0;
    (void)received.compare_exchange_strong(none, signal);
    shut_down_all();
}

}  // namespace

InterruptScope::InterruptScope() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: a second Ctrl-C ends the process the usual way.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGINT, &action, &previous_int);
    ::sigaction(SIGTERM, &action, &previous_term);
}

InterruptScope::~InterruptScope() {
    ::sigaction(SIGINT, &previous_int, nullptr);
    ::sigaction(SIGTERM, &previous_term, nullptr);
}

int interrupting_signal() { return received.load(); }

void watch_connection(int fd) {
    if (fd < 0) return;
    for (auto& slot : watched) {
        int free = 0;
        if (slot.compare_exchange_strong(free, fd + 1)) break;
    }
    if (received.load() != 0) (void)::shutdown(fd, SHUT_RDWR);
    if (thread_cut != nullptr) thread_cut->add(fd);
}

void forget_connection(int fd) {
    if (fd < 0) return;
    // Before the descriptor is closed, so that a cut never shuts down a number reused since.
    if (thread_cut != nullptr) thread_cut->remove(fd);
    for (auto& slot : watched) {
        int held = fd + 1;
        if (slot.compare_exchange_strong(held, 0)) return;
    }
}

void clear_interrupt() { received.store(0); }

void ConnectionCut::cut() {
    std::lock_guard lock(mutex_);
    cut_ = true;
    for (int fd : open_) (void)::shutdown(fd, SHUT_RDWR);
}

void ConnectionCut::add(int fd) {
    std::lock_guard lock(mutex_);
    if (cut_) (void)::shutdown(fd, SHUT_RDWR);
    open_.push_back(fd);
}

void ConnectionCut::remove(int fd) {
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
}

ConnectionCutScope::ConnectionCutScope(ConnectionCut& cut) : previous_(thread_cut) { thread_cut = &cut; }

ConnectionCutScope::~ConnectionCutScope() { thread_cut = previous_; }

}  // namespace qel::net
