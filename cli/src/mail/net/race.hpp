#pragma once
// The staggered connection race: attempts on the addresses of one host start 250 ms apart (at
// once after a failure), all in the calling thread on non-blocking sockets that one poll waits
// on, and the first success wins. The others are closed when the race ends, whatever their
// state; nothing of the race outlives it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "mail/net/socket_address.hpp"
#include "mail/net/tls.hpp"

namespace qel::net {

inline constexpr std::chrono::milliseconds kRaceStagger{250};
inline constexpr size_t kMaxRaceCandidates = 16;

// What an attempt does on one address.
enum class AttemptKind {
    Tls,       // TCP, TLS handshake; the stream is the product
    TlsProbe,  // the same, the stream closed at once; bare success
    StartTls,  // the SMTP STARTTLS probe; bare success
};

// What one attempt reports: the address tried and the stream, bare success or the failure.
struct AttemptReport {
    struct Success {};
    SocketAddress address;
    std::variant<std::unique_ptr<TlsStream>, Success, ErrorText> outcome;
};

// The winner: its address and, for AttemptKind::Tls, its stream.
struct RaceWinner {
    SocketAddress address;
    std::unique_ptr<TlsStream> stream;
};

// The attempt operations, each run to its end on the calling thread (a race of one address).
AttemptReport run_tls_attempt(const SocketAddress& address, const std::string& host, std::chrono::seconds timeout,
                              const TlsClientConfig& tls);
AttemptReport run_tls_probe_attempt(const SocketAddress& address, const std::string& host,
                                    std::chrono::seconds timeout, const TlsClientConfig& tls);
AttemptReport run_starttls_attempt(const SocketAddress& address, const std::string& host,
                                   std::chrono::seconds timeout, const TlsClientConfig& tls);
// The attempt operation of `kind`.
AttemptReport run_connect_attempt(AttemptKind kind, const SocketAddress& address, const std::string& host,
                                  std::chrono::seconds timeout, const TlsClientConfig& tls);

// The race over `addresses` (already in order of trying; at most the first 16 are tried).
// Debug lines go under `category`. Failure texts: "Failed to connect: No addresses found", the
// text of the failure reported last, or "Connection to {host}:{port} timed out after {T}s".
Result<RaceWinner> race_connect(const std::string& category, const std::string& host, uint16_t port,
                                std::chrono::seconds timeout, const std::vector<SocketAddress>& addresses,
                                AttemptKind kind, const TlsClientConfig& tls);

// race_connect with category "net:tls" and TLS attempts.
Result<RaceWinner> race_tls_connect(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                    const std::vector<SocketAddress>& addresses, const TlsClientConfig& tls);

// Resolves the host, interleaves the families and runs race_tls_connect; the race's deadline
// starts after resolution.
Result<RaceWinner> race_tls_connect_to_host(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                            const TlsClientConfig& tls);

}  // namespace qel::net
