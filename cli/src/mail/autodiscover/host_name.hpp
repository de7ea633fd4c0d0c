#pragma once
// Checks on host names and domains that come from outside (autoconfiguration documents, DNS
// answers, the user's address) before they go into a URL, a DNS query or an account.

#include <string_view>

namespace qel::autodiscover {

// A DNS host name (ASCII letters, digits, '-' and '_' in dot-separated labels of 1 to 63
// characters, 253 at most, an optional final dot) or an IPv4 or IPv6 address literal.
bool is_valid_host_name(std::string_view host);

}  // namespace qel::autodiscover
