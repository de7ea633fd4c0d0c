#pragma once
// Mailboxes as the composer accepts them: a bare address, or a display name followed by the
// address in angle brackets. Address fields are comma-separated lists of such entries.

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

// One trimmed entry as a mailbox, or one of the reasons "Missing domain or user",
// "Unbalanced angle bracket", "Invalid email user", "Invalid email domain", "Invalid input".
Result<Mailbox> parse_mailbox(std::string_view entry);

// The entries of a comma-separated list: split at commas, trimmed, empty ones skipped.
std::vector<std::string> split_address_entries(std::string_view text);

// " (expected format: 'user@example.com' or 'Display Name <user@example.com>')".
std::string expected_format_hint();

// "Invalid {label} address '{entry}': {reason}" followed by the hint.
std::string invalid_address_text(std::string_view label, std::string_view entry, std::string_view reason);

// Parses every entry of `text`; the first invalid one gives its error text.
Result<std::vector<Mailbox>> parse_mailbox_list(std::string_view label, std::string_view text);

// Validation only, for the composer's early check of the To, Cc and Bcc fields.
Status parse_address_list(std::string_view label, const std::optional<std::string>& text);

}  // namespace qel::mail::send
