#pragma once
// The bare address and the display name of an address text ("Name <addr>" or "addr").
// Kept here until the shared terminal helpers provide the same operations.

#include <string>
#include <string_view>

namespace qel::mail {

// Trimmed; the text between the first "<" and the first ">" after it when there is one;
// lower-cased with the full Unicode mapping. Empty for blank text or "<>".
std::string normalize_address(std::string_view text);

// The display-name part, or empty when there is none or it only repeats the address.
std::string display_name_of(std::string_view text);

}  // namespace qel::mail
