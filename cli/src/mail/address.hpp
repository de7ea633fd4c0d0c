#pragma once
// Small pure helpers on address header values.

#include <string>
#include <string_view>
#include <vector>

namespace qel::mail {

// The bare lower-case address of "Name <Addr@X>", "\"Doe, John\" <j@x>" or "addr@x" (of a list,
// its first mailbox).
std::string normalize_address(std::string_view value);

// The display name of an address header value, or empty when there is none (or it is the address).
std::string display_name_of(std::string_view value);

// The mailboxes of an address list as display texts ("\"Doe, John\" <j@x>"), each one of them
// read back by normalize_address and display_name_of; group members in place of their group.
// A list that does not parse as a whole gives each of its entries that does, and the others as
// written.
std::vector<std::string> mailbox_texts(std::string_view list);

// The text after the last "@" of the normalized address (all of it when there is none).
std::string email_domain(std::string_view value);

// The mailboxes of a list (mailbox_texts) other than `own_address`, in order.
std::vector<std::string> exclude_address(std::string_view list, std::string_view own_address);

// Whether a search word looks like an address ("@") or a domain name ("example.org").
bool looks_like_address_or_domain(std::string_view text);

// Whether a participant (display name, address) matches a query (case-insensitive substring).
bool participant_matches(std::string_view display_name, std::string_view address, std::string_view query);

}  // namespace qel::mail
