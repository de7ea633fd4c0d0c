/*
 * Opens TCP connections with a deadline and then moves bytes over them with time-outs. A connect
 * starts non-blocking, is waited for with poll, has its outcome read from the socket, and only
 * then is the socket made blocking with read and write time-outs. The steps are separate
 * functions, so a caller can also wait for several connects at once. Sockets are registered for
 * interruption when opened and taken off the register before they are closed.
 */
#include "mail/net/tcp.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errno_text.hpp"
#include "mail/net/interrupt.hpp"

namespace qel::net {

namespace {

bool set_timeout_option(int fd, int option, std::chrono::seconds timeout) {
    timeval tv{};
    // The clamp matters here: a zero timeval would mean no time-out at all, so a zero setting
    // becomes one second.
    tv.tv_sec = static_cast<time_t>(clamp_timeout(timeout).count());
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The socket held so far is closed first, which also ends its registration; without the
        // self-check, a self-move would close the very socket it should keep.
        close();
        fd_ = std::move(other.fd_);
    }
    return *this;
}

void Socket::close() {
    // Must come before the close: once closed, the number can be given to a new connection, which
    // an interrupt or a late removal would then hit.
    if (fd_.valid()) forget_connection(fd_.get());
    fd_.reset();
}

std::chrono::seconds clamp_timeout(std::chrono::seconds timeout) {
    // Ten years is "no limit" for every purpose here and keeps deadlines representable.
    constexpr std::chrono::seconds longest{10LL * 365 * 24 * 3600};
    return std::clamp(timeout, std::chrono::seconds{1}, longest);
}

namespace {

// Sorts system errors into the causes callers can act on; the text keeps the exact error.
NetCause connect_failure_cause(int error) {
    switch (error) {
        case ECONNREFUSED: return NetCause::Refused;
        case ETIMEDOUT: return NetCause::TimedOut;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN: return NetCause::Unreachable;
        default: return NetCause::Unknown;
    }
}

Status connect_failure(const SocketAddress& address, const std::string& host, int error) {
    return make_error("Failed to connect to " + host + " (" + address.to_string() + "): " + base::errno_text(error),
                      connect_failure_cause(error));
}

}  // namespace

Result<Socket> begin_tcp_connect(const SocketAddress& address, const std::string& host) {
    Socket socket(::socket(address.raw()->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!socket.is_open()) return make_error(connect_failure(address, host, errno).error());
    // An interrupt shuts the socket down from its first moment, connecting or connected.
    watch_connection(socket.fd());
    // EINPROGRESS is the normal answer of a non-blocking connect. An immediate success takes the
    // same way out, as the later check finds no error then.
    if (::connect(socket.fd(), address.raw(), address.raw_length()) != 0 && errno != EINPROGRESS) {
        return make_error(connect_failure(address, host, errno).error());
    }
    return socket;
}

Status check_tcp_connect(const Socket& socket, const SocketAddress& address, const std::string& host) {
    int error = 0;
    socklen_t length = sizeof error;
    // A socket turns writable when its connect fails too, so this option tells the outcome.
    // Reading it clears the error, so it should be asked once per connect.
    if (getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return connect_failure(address, host, errno);
    if (error != 0) return connect_failure(address, host, error);
    return {};
}

Status tcp_connect_timed_out(const SocketAddress& address, const std::string& host) {
    // Uses the system's own error number, so that our deadline and a time-out by the kernel give
    // the same text and cause.
    return connect_failure(address, host, ETIMEDOUT);
}

Status set_blocking_with_timeouts(const Socket& socket, const SocketAddress& address, const std::string& host,
                                  std::chrono::seconds timeout) {
    // From here on the socket's own time-outs bound every read and write.
    int flags = fcntl(socket.fd(), F_GETFL);
    // Only the non-blocking flag is cleared. If it stayed set, a read with no data yet would fail
    // at once and be reported as "read timed out".
    if (flags < 0 || fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return connect_failure(address, host, errno);
    if (!set_timeout_option(socket.fd(), SO_RCVTIMEO, timeout)) {
        return make_error("Failed to set read timeout: " + base::errno_text(errno), ErrorKind::ConnectionLost);
    }
    if (!set_timeout_option(socket.fd(), SO_SNDTIMEO, timeout)) {
        return make_error("Failed to set write timeout: " + base::errno_text(errno), ErrorKind::ConnectionLost);
    }
    return {};
}

Result<Socket> connect_tcp_with_timeout(const SocketAddress& address, const std::string& host,
                                        std::chrono::seconds timeout) {
    timeout = clamp_timeout(timeout);
    auto socket = begin_tcp_connect(address, host);
    if (!socket) return make_error(socket.error());
    // The connect wait is capped by kMaxConnectWait, while reads and writes later get the full
    // time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::min(timeout, kMaxConnectWait);
    for (;;) {
        // Worked out anew in each pass, so that signals cannot stretch the wait. Less than a
        // millisecond left rounds to 0 and counts as timed out; poll would take a negative value
        // as waiting forever.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return make_error(tcp_connect_timed_out(address, host).error());
        pollfd p{socket->fd(), POLLOUT, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(connect_failure(address, host, errno).error());
        if (n == 0) return make_error(tcp_connect_timed_out(address, host).error());
        break;
    }
    if (auto connected = check_tcp_connect(*socket, address, host); !connected) return make_error(connected.error());
    if (auto set = set_blocking_with_timeouts(*socket, address, host, timeout); !set) return make_error(set.error());
    return socket;
}

Status socket_write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part: of 10 bytes with 4 taken, 6 remain for the next pass. The
        // time-out applies to each call, not to the whole text. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return make_error("write timed out", ErrorKind::ConnectionLost);
            }
            return make_error(base::errno_text(errno), ErrorKind::ConnectionLost);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<size_t> socket_read_some(int fd, char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd, buffer, size, 0);
        // Zero is passed on as a success: it tells the caller that the peer closed the connection.
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        // On a blocking socket this error means that SO_RCVTIMEO ran out.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return make_error("read timed out", ErrorKind::ConnectionLost);
        return make_error(base::errno_text(errno), ErrorKind::ConnectionLost);
    }
}

}  // namespace qel::net
