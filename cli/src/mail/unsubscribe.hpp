#pragma once
// The one List-Unsubscribe target (RFC 2369) that qel keeps: the first web target, else the
// first mail target, else the first target of any kind.

#include <optional>
#include <string>
#include <string_view>

namespace qel::mail {

std::optional<std::string> parse_list_unsubscribe(std::string_view value);

}  // namespace qel::mail
