#pragma once
// Ctrl-C (SIGINT) and SIGTERM during a long network step: while an InterruptScope is alive the
// first such signal does not end the process at once. It is recorded, and every open network
// connection is shut down, so that each blocking read or write returns with an error at once
// and the step ends through its ordinary failure path (committing what it fetched). A second
// signal ends the process as usual.

#include <mutex>
#include <vector>

namespace qel::net {

class InterruptScope {
public:
    InterruptScope();  // installs the handlers
    ~InterruptScope();  // puts the previous handlers back
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// The signal that interrupted this process (SIGINT or SIGTERM), 0 when none did.
int interrupting_signal();

// Connections the handler shuts down; a descriptor opened after the signal is shut down at once.
void watch_connection(int fd);
void forget_connection(int fd);

// Forgets a recorded signal (tests).
void clear_interrupt();

// The connections of one thread, which another thread can cut as an interrupt cuts all of them:
// each is shut down, so that the thread's blocking reads and writes fail at once and it ends
// through its ordinary failure path, there to be joined.
class ConnectionCut {
public:
    // Shuts down every connection open now, and each one opened later at once.
    void cut();

private:
    friend void watch_connection(int fd);
    friend void forget_connection(int fd);
    void add(int fd);
    void remove(int fd);

    std::mutex mutex_;
    std::vector<int> open_;
    bool cut_ = false;
};

// While alive, the connections the calling thread opens belong to `cut` too (each is closed by the
// thread that opened it, which takes it out of the cut before its descriptor goes).
class ConnectionCutScope {
public:
    explicit ConnectionCutScope(ConnectionCut& cut);
    ~ConnectionCutScope();
    ConnectionCutScope(const ConnectionCutScope&) = delete;
    ConnectionCutScope& operator=(const ConnectionCutScope&) = delete;

private:
    ConnectionCut* previous_;
};

}  // namespace qel::net
