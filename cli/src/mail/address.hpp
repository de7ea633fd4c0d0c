#pragma once
// Small pure helpers on address header values.

#include <string>
#include <string_view>
#include <vector>

namespace qel::mail {

// The bare lower-case address of "Name <Addr@X>" or "addr@x".
std::string normalize_address(std::string_view value);

// The display name of an address header value, or empty when there is none (or it is the address).
std::string display_name_of(std::string_view value);

// The text after the last "@" of the normalized address (all of it when there is none).
std::string email_domain(std::string_view value);

// The recipients of a comma-separated list other than `own_address`, trimmed, in order.
std::vector<std::string> exclude_address(std::string_view list, std::string_view own_address);

// Whether a search word looks like an address ("@") or a domain name ("example.org").
bool looks_like_address_or_domain(std::string_view text);

// Whether a participant (display name, address) matches a query (case-insensitive substring).
bool participant_matches(std::string_view display_name, std::string_view address, std::string_view query);

}  // namespace qel::mail
