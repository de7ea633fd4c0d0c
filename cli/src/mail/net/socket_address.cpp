/*
 * Holds an IPv4 or IPv6 address in one sockaddr_storage, so that both can be copied, compared,
 * printed and given to socket calls as one type. The family field in the storage decides how the
 * methods read the rest. A default-made object has no family: its port is 0 and its address text
 * empty. The factories set storage and length together, and give nothing for input they cannot
 * take.
 */
#include "mail/net/socket_address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace qel::net {

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* address, socklen_t length) {
    if (address == nullptr) return std::nullopt;
    SocketAddress result;
    // The length is checked before the copy, so that a short buffer is not read past its end. The
    // length kept is the size of the family's own struct, even if the caller passed a larger one.
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        result.length_ = sizeof(sockaddr_in);
    } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        result.length_ = sizeof(sockaddr_in6);
    } else {
        return std::nullopt;
    }
    std::memcpy(&result.storage_, address, result.length_);
    return result;
}

std::optional<SocketAddress> SocketAddress::from_ip(std::string_view ip, uint16_t port) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string text(ip);
    SocketAddress result;
    sockaddr_in v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&result.storage_, &v4, sizeof v4);
        result.length_ = sizeof v4;
        return result;
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&result.storage_, &v6, sizeof v6);
        result.length_ = sizeof v6;
        return result;
    }
    return std::nullopt;
}

uint16_t SocketAddress::port() const {
    if (storage_.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    if (storage_.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    return 0;
}

std::string SocketAddress::ip_text() const {
    // The size fits the longest text of either family, and the zeros give an empty text when no
    // family is set.
    char buffer[INET6_ADDRSTRLEN] = {0};
    if (storage_.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, buffer, sizeof buffer);
    } else if (storage_.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, buffer, sizeof buffer);
    }
    return buffer;
}

std::string SocketAddress::to_string() const {
    if (is_ipv6()) return "[" + ip_text() + "]:" + std::to_string(port());
    return ip_text() + ":" + std::to_string(port());
}

// Compares the fields that identify an endpoint instead of the raw bytes, so IPv6 flow information
// and IPv4 padding do not matter. The scope does: one link-local address on two interfaces is two
// endpoints.
bool SocketAddress::operator==(const SocketAddress& other) const {
    if (storage_.ss_family != other.storage_.ss_family || port() != other.port()) return false;
    if (storage_.ss_family == AF_INET) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(&other.storage_)->sin_addr, sizeof(in_addr)) == 0;
    }
    if (storage_.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage_);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(&other.storage_);
        return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(in6_addr)) == 0 && a->sin6_scope_id == b->sin6_scope_id;
    }
    // Two unset addresses are equal.
    return storage_.ss_family == AF_UNSPEC;
}

bool is_ip_literal(std::string_view text) { return SocketAddress::from_ip(text, 0).has_value(); }

}  // namespace qel::net
