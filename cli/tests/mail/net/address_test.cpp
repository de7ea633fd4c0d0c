/*
 * Checks how socket addresses print and compare, how a mixed list of IPv4 and IPv6 addresses is
 * reordered, and how a host name becomes a list of addresses. The helpers turn literals into
 * addresses and back into text, so expectations stay plain strings. The lookup test swaps the
 * resolver for a lambda and has to take it out again before it ends, because the lambda refers to
 * a local counter.
 */
#include <gtest/gtest.h>

#include "mail/net/resolve.hpp"
#include "mail/net/socket_address.hpp"

namespace qel::net {
namespace {

// Dereferences the result unchecked, so the text must be a literal IP address; a host name gives
// an empty result, as TextForms shows.
SocketAddress ip(const char* text, uint16_t port = 993) { return *SocketAddress::from_ip(text, port); }

// Drops the ports, so two lists compare equal here when their addresses and order agree.
std::vector<std::string> texts(const std::vector<SocketAddress>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.ip_text());
    return out;
}

TEST(SocketAddress, TextForms) {
    EXPECT_EQ(ip("192.0.2.10", 587).to_string(), "192.0.2.10:587");
    EXPECT_EQ(ip("2001:db8::25", 587).to_string(), "[2001:db8::25]:587");
    EXPECT_EQ(ip("2001:db8::25").ip_text(), "2001:db8::25");
    EXPECT_TRUE(ip("::1").is_ipv6());
    EXPECT_FALSE(ip("127.0.0.1").is_ipv6());
    EXPECT_EQ(ip("127.0.0.1", 1), ip("127.0.0.1", 1));
    EXPECT_FALSE(ip("127.0.0.1", 1) == ip("127.0.0.1", 2));
    EXPECT_FALSE(SocketAddress::from_ip("mail.example.test", 1));
    EXPECT_FALSE(SocketAddress::from_ip("[::1]", 1));
}

TEST(InterleaveAddressFamilies, OrdersIpv6FirstAndAlternates) {
    struct Case {
        std::vector<const char*> in;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}},
        {{"2001:db8::1", "2001:db8::2"}, {"2001:db8::1", "2001:db8::2"}},
        // A4 B4 C6 D4 E6 F4 G4 -> C6 A4 E6 B4 D4 F4 G4
        {{"10.0.0.1", "10.0.0.2", "2001:db8::3", "10.0.0.4", "2001:db8::5", "10.0.0.6", "10.0.0.7"},
         {"2001:db8::3", "10.0.0.1", "2001:db8::5", "10.0.0.2", "10.0.0.4", "10.0.0.6", "10.0.0.7"}},
        {{"2001:db8::1", "2001:db8::2", "2001:db8::3", "10.0.0.1"}, {"2001:db8::1", "10.0.0.1", "2001:db8::2", "2001:db8::3"}},
        {{"10.0.0.1", "10.0.0.1"}, {"10.0.0.1", "10.0.0.1"}},  // duplicates stay
    };
    for (const auto& c : cases) {
        std::vector<SocketAddress> in;
        for (const char* a : c.in) in.push_back(ip(a));
        EXPECT_EQ(texts(interleave_address_families(in)), c.out);
    }
}

TEST(ResolveHostAddresses, LiteralsNeedNoLookupAndSeamReplacesResolver) {
    int calls = 0;
    set_host_resolver_for_tests([&](const std::string& host, uint16_t port) -> Result<std::vector<SocketAddress>> {
        ++calls;
        if (host == "nowhere.test") return make_error("Name or service not known");
        return std::vector<SocketAddress>{ip("::1", port), ip("127.0.0.1", port)};
    });
    auto literal = resolve_host_addresses("2001:db8::7", 25);
    ASSERT_TRUE(literal);
    EXPECT_EQ(texts(*literal), std::vector<std::string>{"2001:db8::7"});
    // The literal was answered without the lambda, which would have raised the counter.
    EXPECT_EQ(calls, 0);

    auto seam = resolve_host_addresses("mail.test", 587);
    ASSERT_TRUE(seam);
    EXPECT_EQ(seam->size(), 2u);
    EXPECT_EQ((*seam)[0].port(), 587);

    auto failed = resolve_host_addresses("nowhere.test", 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to resolve hostname: Name or service not known");
    // Must come before the counter goes out of scope, and lets the next lookup reach the system
    // resolver.
    set_host_resolver_for_tests(nullptr);

    // The .invalid domain is reserved and does not resolve. The resolver's own wording differs
    // between systems, so just the prefix is compared.
    auto system = resolve_host_addresses("no-such-host.invalid", 1);
    ASSERT_FALSE(system);
    EXPECT_TRUE(system.error().starts_with("Failed to resolve hostname: ")) << system.error();
}

}  // namespace
}  // namespace qel::net
