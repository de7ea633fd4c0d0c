#pragma once
// TCP connections with a bounded connect and read/write time-outs on the socket.

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "mail/net/socket_address.hpp"

namespace qel::net {

// The longest wait for one TCP connect, whatever the network time-out.
inline constexpr std::chrono::seconds kMaxConnectWait{10};

// An owned socket descriptor, closed when the object goes (and then no longer shut down by an
// interrupt, net/interrupt.hpp).
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&&) noexcept = default;
    Socket& operator=(Socket&& other) noexcept;
    ~Socket() { close(); }

    int fd() const { return fd_.get(); }
    bool is_open() const { return fd_.valid(); }
    void close();

private:
    base::UniqueFd fd_;
};

// Connects to `address`, waiting at most the smaller of `timeout` and 10 s, then sets the
// socket's read and write time-outs to `timeout`. `host` names the server in the error text:
// "Failed to connect to {host} ({address}): {reason}".
Result<Socket> connect_tcp_with_timeout(const SocketAddress& address, const std::string& host,
                                        std::chrono::seconds timeout);

// The steps of connect_tcp_with_timeout for a caller that waits on many sockets itself (the
// connection race): a non-blocking socket with its connect under way; once it polls writable,
// the connect's outcome; the text of a connect that took too long; and the socket back in
// blocking mode with its read and write time-outs. The texts are connect_tcp_with_timeout's.
Result<Socket> begin_tcp_connect(const SocketAddress& address, const std::string& host);
Status check_tcp_connect(const Socket& socket, const SocketAddress& address, const std::string& host);
Status tcp_connect_timed_out(const SocketAddress& address, const std::string& host);
Status set_blocking_with_timeouts(const Socket& socket, const SocketAddress& address, const std::string& host,
                                  std::chrono::seconds timeout);

// Writes everything (MSG_NOSIGNAL: a closed peer is an error, never SIGPIPE). The error is the
// system's text; a write time-out reads "write timed out".
Status socket_write_all(int fd, std::string_view data);

// Reads what is there (waiting up to the socket's read time-out). 0 means the peer closed.
// A read time-out reads "read timed out".
Result<size_t> socket_read_some(int fd, char* buffer, size_t size);

// A time-out as the socket and OpenSSL take it: clamped so that far-future values stay valid.
std::chrono::seconds clamp_timeout(std::chrono::seconds timeout);

}  // namespace qel::net
