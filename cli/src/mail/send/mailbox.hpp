#pragma once
// Mailboxes as the composer accepts them: address lists as RFC 5322 writes them (a bare address,
// a display name - quoted where it holds a comma - with the address in angle brackets, comments,
// groups, encoded words), each address a dot-atom local part at a host name or address literal.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::mail::send {

struct Mailbox {
    std::optional<std::string> name;  // display name without surrounding quotes
    std::string address;              // local@domain
};

// The example address of the expected-format hint.
inline constexpr std::string_view example_address = "user@example.com";

// One trimmed entry as one mailbox, or one of the reasons "Missing domain or user",
// "Unbalanced angle bracket", "Invalid email user", "Invalid email domain", "Invalid input".
Result<Mailbox> parse_mailbox(std::string_view entry);

// The entries of a list as written: split at the commas between entries (never inside a quoted
// name, comment, angle address or group), trimmed, empty ones skipped.
std::vector<std::string> split_address_entries(std::string_view text);

// " (expected format: 'user@example.com' or 'Display Name <user@example.com>')".
std::string expected_format_hint();

// "Invalid {label} address '{entry}': {reason}" followed by the hint.
std::string invalid_address_text(std::string_view label, std::string_view entry, std::string_view reason);

// The mailboxes of every entry of `text` (a group gives its members); the first invalid entry
// gives its error text, naming the entry whole.
Result<std::vector<Mailbox>> parse_mailbox_list(std::string_view label, std::string_view text);

// Validation only, for the composer's early check of the To, Cc and Bcc fields.
Status parse_address_list(std::string_view label, const std::optional<std::string>& text);

}  // namespace qel::mail::send
