/*
 * Turns a host name and port into TCP addresses and puts a mixed address list in alternating
 * family order. An IP literal returns at once; other names go to the installed test function, or
 * to getaddrinfo when none is set, and a failure from either is rewrapped with the NameNotResolved
 * cause. The test function is process-wide state behind a mutex.
 */
#include "mail/net/resolve.hpp"

#include <netdb.h>

#include <memory>
#include <mutex>

namespace qel::net {

namespace {

std::mutex resolver_mutex;
HostResolver& test_resolver() {
    static HostResolver resolver;
    return resolver;
}

Result<std::vector<SocketAddress>> system_resolve(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) return make_error(gai_strerror(rc));
    // Taken over after the rc check, because getaddrinfo hands out a list on success alone;
    // push_back may throw and the list is still freed.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, freeaddrinfo);
    std::vector<SocketAddress> addresses;
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        // Entries that do not convert are skipped, so a successful lookup can still give an empty
        // vector.
        if (auto address = SocketAddress::from_sockaddr(entry->ai_addr, entry->ai_addrlen)) {
            addresses.push_back(*address);
        }
    }
    return addresses;
}

}  // namespace

void set_host_resolver_for_tests(HostResolver resolver) {
    std::lock_guard lock(resolver_mutex);
    test_resolver() = std::move(resolver);
}

Result<std::vector<SocketAddress>> resolve_host_addresses(const std::string& host, uint16_t port) {
    if (auto literal = SocketAddress::from_ip(host, port)) return std::vector<SocketAddress>{*literal};
    HostResolver resolver;
    {
        // Copied under the lock and called outside it, so a slow lookup does not hold up the
        // setter.
        std::lock_guard lock(resolver_mutex);
        resolver = test_resolver();
    }
    auto addresses = resolver ? resolver(host, port) : system_resolve(host, port);
    // Whatever the resolver's reason, the server cannot be reached by this name.
    if (!addresses) return make_error("Failed to resolve hostname: " + addresses.error(), NetCause::NameNotResolved);
    return addresses;
}

std::vector<SocketAddress> interleave_address_families(const std::vector<SocketAddress>& addresses) {
    std::vector<SocketAddress> v6;
    std::vector<SocketAddress> v4;
    for (const auto& address : addresses) (address.is_ipv6() ? v6 : v4).push_back(address);
    std::vector<SocketAddress> result;
    result.reserve(addresses.size());
    size_t i = 0;
    for (; i < v6.size() && i < v4.size(); ++i) {
        result.push_back(v6[i]);
        result.push_back(v4[i]);
    }
    // At most one of these two loops adds anything, since i already equals the shorter length.
    for (size_t j = i; j < v6.size(); ++j) result.push_back(v6[j]);
    for (size_t j = i; j < v4.size(); ++j) result.push_back(v4[j]);
    return result;
}

}  // namespace qel::net
