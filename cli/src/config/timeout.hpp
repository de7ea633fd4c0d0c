#pragma once
// The network time-out of an account's connections.

#include <chrono>

#include "config/email_config.hpp"

namespace qel::config {

inline constexpr std::chrono::seconds default_network_timeout{15};

// QEL_TIMEOUT when it is a whole decimal number above 0 (an optional leading '+'), else the
// account's timeout when above 0, else 15 seconds. Not bounded: callers that add it to a clock
// reading clamp it themselves.
std::chrono::seconds resolve_timeout(const EmailConfig& account);

}  // namespace qel::config
