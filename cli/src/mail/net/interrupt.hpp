#pragma once
// Ctrl-C (SIGINT) and SIGTERM during a long network step: while an InterruptScope is alive the
// first such signal does not end the process at once. It is recorded, and every open network
// connection is shut down, so that each blocking read or write returns with an error at once
// and the step ends through its ordinary failure path (committing what it fetched). A second
// signal ends the process as usual.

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

}  // namespace qel::net
