/*
 * Runs connection attempts against loopback sockets that either refuse or accept and stay silent,
 * and checks the error text, the typed cause and the debug log they leave. The race tests cover
 * the cap on attempts, the staggered starts, the overall deadline and which failure is reported.
 * The last two tests call the single-connection functions directly, to separate a handshake that
 * timed out from one that broke off early. No test needs a server that completes TLS, so every
 * result here is a failure.
 */
#include "mail/net/race.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "net_test_support.hpp"

namespace qel::net {
namespace {

using namespace std::chrono_literals;
using test::DebugCapture;
using test::SilentListener;

TlsClientConfig tls() { return *make_tls_client_config(); }

// With no candidates the call fails before its "resolved ... address(es)" line, so even the log
// stays empty.
TEST(Race, EmptyListFailsWithoutLogging) {
    DebugCapture log;
    auto result = race_connect("net:tls", "mail.test", 993, 5s, {}, AttemptKind::Tls, tls());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to connect: No addresses found");
    EXPECT_EQ(log.text(), "");
}

// A lone candidate's failure comes back unchanged, naming the address and port that were tried.
TEST(Race, OneAddressRunsDirectlyAndKeepsItsText) {
    DebugCapture log;
    const uint16_t port = test::refused_port();
    auto only = *SocketAddress::from_ip("127.0.0.1", port);
    auto result = race_connect("net:tls", "mail.test", port, 5s, {only}, AttemptKind::Tls, tls());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to connect to mail.test (127.0.0.1:" + std::to_string(port) + "): Connection refused");
    EXPECT_TRUE(result.error().is(ErrorKind::ConnectionLost));
    EXPECT_EQ(log.count("(attempt 1/1)"), 1u);
    EXPECT_EQ(log.count("resolved 1 address(es) for mail.test:" + std::to_string(port)), 1u);
}

// Twenty addresses go in and sixteen are tried. The log still reports all 20 as resolved, because
// that line describes the list before the cap.
TEST(Race, TriesAtMostSixteenBackToBackAndReportsTheLastFailure) {
    DebugCapture log;
    const uint16_t port = test::refused_port();
    std::vector<SocketAddress> list;
    for (int i = 1; i <= 20; ++i) list.push_back(*SocketAddress::from_ip("127.0.0." + std::to_string(i), port));
    auto result = race_connect("net:smtp", "mail.test", port, 10s, list, AttemptKind::Tls, tls());
    ASSERT_FALSE(result);
    // Each failure starts the next attempt at once: none waited for the stagger ("still pending").
    EXPECT_TRUE(result.error().starts_with("Failed to connect to mail.test (127.0.0.")) << result.error();
    EXPECT_TRUE(result.error().is(ErrorKind::ConnectionLost));
    EXPECT_EQ(result.error().cause(), NetCause::Refused);
    EXPECT_EQ(log.count("resolved 20 address(es)"), 1u);
    EXPECT_EQ(log.count("[DEBUG] [net:smtp] trying mail.test:"), 16u);
    EXPECT_EQ(log.count("(attempt 16/16)"), 1u);
    EXPECT_EQ(log.count("failed: Failed to connect"), 16u);
    EXPECT_EQ(log.count("127.0.0.17:"), 0u);
    EXPECT_EQ(log.count("still pending"), 0u);
}

TEST(Race, SilentServersEndAtTheDeadlineWithTheTimeoutText) {
    DebugCapture log;
    SilentListener a("127.0.0.1"), b("::1"), c("127.0.0.1");
    const auto started = std::chrono::steady_clock::now();
    // The 993 only appears in messages; connects go to the ports held in the addresses, which the
    // kernel chose.
    auto result = race_connect("net:tls", "mail.test", 993, 1s, {b.address(), a.address(), c.address()},
                               AttemptKind::Tls, tls());
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Connection to mail.test:993 timed out after 1s");
    EXPECT_TRUE(result.error().is(ErrorKind::ConnectionLost));
    // The listeners accept the connection and never answer the handshake.
    EXPECT_EQ(result.error().cause(), NetCause::TlsTimedOut);
    EXPECT_GE(elapsed, 900ms);
    // Three candidates start at roughly 0, 250 and 500 ms. Only the first two have a successor to
    // start, hence two lines and not three.
    EXPECT_EQ(log.count("still pending after 250ms; starting next candidate"), 2u);
    EXPECT_EQ(log.count("attempt to mail.test:993 via " + b.address().to_string() + " still pending"), 1u);
}

// The race runs in the calling thread: when it returns, no attempt of it is still running.
TEST(Race, NothingOfTheRaceOutlivesIt) {
    // Linux lists one entry per thread of the process in this directory, so an attempt left on a
    // thread of its own would raise the count.
    auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    SilentListener a("127.0.0.1"), b("::1"), c("127.0.0.1");
    const auto before = threads();
    auto result = race_connect("net:tls", "mail.test", 993, 1s, {a.address(), b.address(), c.address()},
                               AttemptKind::StartTls, tls());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Connection to mail.test:993 timed out after 1s");
    EXPECT_EQ(threads(), before);
}

TEST(Race, AFailureBeforeTheDeadlineBeatsTheTimeoutText) {
    SilentListener silent;
    auto refused = *SocketAddress::from_ip("127.0.0.1", test::refused_port());
    // The silent address is still pending when the second one is refused. At the deadline that
    // recorded refusal is reported, since it says more than a plain timeout.
    auto result = race_connect("net:tls", "mail.test", 993, 1s, {silent.address(), refused}, AttemptKind::Tls, tls());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to connect to mail.test")) << result.error();
}

// The kernel completes the TCP connect for the listener, so the limit runs out in the handshake
// and the cause is TlsTimedOut.
TEST(Tls, SilentServerTimesOutTheHandshake) {
    SilentListener silent;
    auto result = connect_tls_with_timeout(silent.address(), "localhost", 1s, tls());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "TLS handshake timed out after 1s");
    EXPECT_TRUE(result.error().is(ErrorKind::ConnectionLost));
    EXPECT_EQ(result.error().cause(), NetCause::TlsTimedOut);
}

TEST(Tls, HandshakeCutShortOfTheLimitIsInterrupted) {
    // A handshake that stops unfinished well before the time-out minus 500 ms.
    SilentListener silent;
    auto socket = connect_tcp_with_timeout(silent.address(), "localhost", 1s);
    ASSERT_TRUE(socket);
    // The socket was connected with a limit of 1 s, but the handshake is told 30 s, counted from
    // now. Ending before 29.5 s therefore counts as interrupted, not timed out.
    auto result = tls_handshake(std::move(*socket), silent.address(), "localhost", tls(), 30s,
                                std::chrono::steady_clock::now());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "TLS handshake interrupted: the handshake process was interrupted");
    EXPECT_TRUE(result.error().is(ErrorKind::ConnectionLost));
}

}  // namespace
}  // namespace qel::net
