#pragma once
// RFC 5322 address lists with groups, read leniently from an unfolded header value. Display
// names have their quoted strings unquoted and encoded words decoded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::mail::mime {

struct Mailbox {
    std::optional<std::string> display_name;
    std::string address;
};

struct AddressEntry {
    bool is_group = false;
    Mailbox mailbox;               // when not a group
    std::string group_name;        // when a group
    std::vector<Mailbox> members;  // when a group
};

// Fails on an unclosed quote, comment or angle bracket, a stray ">", white space inside an
// address and an entry that is neither an address nor a group. The error texts are the
// constants below where a caller tells the user more than "not an address".
Result<std::vector<AddressEntry>> parse_address_list(std::string_view unfolded);

inline constexpr std::string_view kUnclosedAngle = "unclosed '<'";
inline constexpr std::string_view kStrayAngle = "stray '>'";
inline constexpr std::string_view kSpaceInLocalPart = "white space inside the local part";
inline constexpr std::string_view kSpaceInDomain = "white space inside the domain";
inline constexpr std::string_view kNoDomain = "address without domain";

// The entries of a list as written, split at the commas that separate entries: never inside a
// quoted string, a comment, an angle address or a group. Each trimmed, empty ones dropped. Never
// fails: an unclosed quote or bracket runs to the end of the text.
std::vector<std::string> split_address_entries(std::string_view text);

// A display name or group name as a phrase that parse_address_list reads back to the same
// text: as it stands when it is atoms and blanks, else a quoted string ("Doe, John").
// Non-ASCII text stays UTF-8 (this is display text, not a header on the wire).
std::string quote_phrase_if_needed(std::string_view name);

// One mailbox as display text: "Name <address>" (the name quoted where needed) or the address.
std::string format_mailbox_text(const Mailbox& mailbox);

// A parsed list as display text that reads back the same: mailboxes and groups
// ("Team: a@x, b@y;") joined with ", ".
std::string format_address_entries(const std::vector<AddressEntry>& entries);

// Every mailbox of a list in order, group members in place of their group (an empty group gives
// none).
std::vector<Mailbox> flatten_mailboxes(std::vector<AddressEntry> entries);

}  // namespace qel::mail::mime
