#include "mail/net/interrupt.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

namespace net = qel::net;

namespace {

// A connected pair of stream sockets; the first end is watched.
struct WatchedPair {
    int fds[2] = {-1, -1};
    WatchedPair() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        net::watch_connection(fds[0]);
    }
    ~WatchedPair() {
        net::forget_connection(fds[0]);
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // What a blocking read of the watched end sees: 0 (end of stream) once it is shut down.
    ssize_t read_watched() const {
        char c = 0;
        return ::recv(fds[0], &c, 1, MSG_DONTWAIT);
    }
};

}  // namespace

// Ctrl-C during a network step: recorded instead of ending the process, every watched connection
// shut down (a read ends at once), also one opened afterwards; a forgotten one is left alone.
TEST(Interrupt, SignalShutsDownWatchedConnections) {
    WatchedPair before;
    WatchedPair forgotten;
    net::forget_connection(forgotten.fds[0]);
    EXPECT_EQ(before.read_watched(), -1);  // nothing to read yet: would block
    {
        const net::InterruptScope scope;
        ASSERT_EQ(::raise(SIGINT), 0);
    }
    EXPECT_EQ(net::interrupting_signal(), SIGINT);
    EXPECT_EQ(before.read_watched(), 0);
    EXPECT_EQ(forgotten.read_watched(), -1);
    WatchedPair after;
    EXPECT_EQ(after.read_watched(), 0);
    net::clear_interrupt();
    EXPECT_EQ(net::interrupting_signal(), 0);
}

// A cut ends the connections its thread opened, also one opened after it, and leaves alone one
// already forgotten and those opened outside its scope.
TEST(Interrupt, CutEndsOnlyTheConnectionsOfItsScope) {
    net::ConnectionCut cut;
    WatchedPair outside;
    {
        const net::ConnectionCutScope scope(cut);
        WatchedPair before;
        WatchedPair forgotten;
        net::forget_connection(forgotten.fds[0]);
        cut.cut();
        EXPECT_EQ(before.read_watched(), 0);
        EXPECT_EQ(forgotten.read_watched(), -1);
        WatchedPair after;
        EXPECT_EQ(after.read_watched(), 0);
    }
    EXPECT_EQ(outside.read_watched(), -1);
    WatchedPair later;
    EXPECT_EQ(later.read_watched(), -1);
    EXPECT_EQ(net::interrupting_signal(), 0);
}
