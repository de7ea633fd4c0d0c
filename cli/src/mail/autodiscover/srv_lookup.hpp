#pragma once
// DNS SRV records (RFC 6186: _imaps._tcp, _submission._tcp, ...) through the system resolver.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::autodiscover {

struct SrvTarget {
    std::string target;  // host name without trailing dots
    uint16_t port = 0;

    bool operator==(const SrvTarget&) const = default;
};

// The first usable SRV record of a DNS answer message: a valid target host name (not "."; RFC
// 6186 uses it for "no such service") and a port above 0. Priority and weight are not used.
std::optional<SrvTarget> parse_srv_answer(std::string_view message);

// Asks the system resolver for the SRV records of a full name ("_imaps._tcp.example.org").
// None when the query fails or no record is usable.
std::optional<SrvTarget> lookup_srv(const std::string& name);

}  // namespace qel::autodiscover
