#pragma once
// Host name to socket addresses, and the IPv6/IPv4 interleaving of the connection race.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "mail/net/socket_address.hpp"

namespace qel::net {

// The host's addresses in the resolver's order; an IP literal gives itself without a lookup.
// Failure: "Failed to resolve hostname: {}" with the resolver's reason.
Result<std::vector<SocketAddress>> resolve_host_addresses(const std::string& host, uint16_t port);

// IPv6 first, then alternately one IPv4 and one IPv6 address, each family in its own order;
// the rest of the longer family at the end.
std::vector<SocketAddress> interleave_address_families(const std::vector<SocketAddress>& addresses);

// Test seam: while set, names that are not IP literals are looked up here instead of the system
// resolver (so a test can give "localhost" several IPv4 and IPv6 addresses). The function
// returns the addresses or the resolver's reason text. An empty function restores the system.
using HostResolver = std::function<Result<std::vector<SocketAddress>>(const std::string& host, uint16_t port)>;
void set_host_resolver_for_tests(HostResolver resolver);

}  // namespace qel::net
