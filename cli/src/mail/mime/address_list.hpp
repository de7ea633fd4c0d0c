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

// Fails on an unclosed quote, comment or angle bracket, a stray ">" and an entry that is neither
// an address nor a group.
Result<std::vector<AddressEntry>> parse_address_list(std::string_view unfolded);

}  // namespace qel::mail::mime
