#pragma once
// Helpers for the connection tests: the debug log captured in a file, loopback listeners that
// never answer, and ports that refuse.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mail/net/socket_address.hpp"
#include "mail/net/tcp.hpp"
#include "platform/debug_log.hpp"
#include "test_support.hpp"

namespace qel::net::test {

// Turns the debug log on into a file for one scope.
class DebugCapture {
public:
    DebugCapture() : env_("QEL_DEBUG", std::nullopt) {
        env_.set("QEL_LOG_FILE", std::nullopt);
        platform::reset_debug_log_for_tests();
        platform::init_debug_log(false, (dir_ / "debug.log").string());
    }
    ~DebugCapture() { platform::reset_debug_log_for_tests(); }
    std::string text() const {
        std::ifstream in(dir_ / "debug.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    size_t count(const std::string& needle) const {
        const std::string all = text();
        size_t n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
        return n;
    }

private:
    qel::test::TempDir dir_;
    qel::test::ScopedEnv env_;
};

// A listening socket that is never accepted from: TCP connects succeed (the kernel completes
// them), and then nothing is ever said.
class SilentListener {
public:
    explicit SilentListener(const char* ip = "127.0.0.1") {
        auto any = *SocketAddress::from_ip(ip, 0);
        socket_ = Socket(::socket(any.raw()->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::bind(socket_.fd(), any.raw(), any.raw_length()) != 0 || ::listen(socket_.fd(), 64) != 0) return;
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&bound), &length);
        address_ = *SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&bound), length);
    }
    const SocketAddress& address() const { return address_; }

private:
    Socket socket_;
    SocketAddress address_;
};

// A loopback port with nothing listening on it: connects are refused at once.
inline uint16_t refused_port() {
    SilentListener probe;
    return probe.address().port();  // closed again when `probe` goes
}

}  // namespace qel::net::test
