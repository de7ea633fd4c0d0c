#pragma once
// An IPv4 or IPv6 address with a port, as the connection code tries them.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::net {

class SocketAddress {
public:
    SocketAddress() = default;
    // From a socket address as the resolver gives it (AF_INET or AF_INET6 only).
    static std::optional<SocketAddress> from_sockaddr(const sockaddr* address, socklen_t length);
    // From an IP literal ("192.0.2.1", "2001:db8::1", no brackets) and a port.
    static std::optional<SocketAddress> from_ip(std::string_view ip, uint16_t port);

    bool is_ipv6() const { return storage_.ss_family == AF_INET6; }
    uint16_t port() const;
    // The address alone, without port or brackets: "192.0.2.1", "2001:db8::1".
    std::string ip_text() const;
    // "192.0.2.1:993", "[2001:db8::1]:993".
    std::string to_string() const;

    const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t raw_length() const { return length_; }

    bool operator==(const SocketAddress& other) const;

private:
    sockaddr_storage storage_{};
    socklen_t length_ = 0;
};

// Whether the text is an IPv4 or IPv6 literal.
bool is_ip_literal(std::string_view text);

}  // namespace qel::net
