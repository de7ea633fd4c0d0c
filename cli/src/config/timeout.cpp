/*
 * Resolves how long network operations may wait by trying sources in order of precedence. An
 * unusable value never raises an error; it just lets the next source decide.
 */
#include "config/timeout.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/env.hpp"

namespace qel::config {

namespace {

std::optional<uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so the sum below cannot wrap. 18446744073709551615 passes,
        // since 1844674407370955161 equals the bound for digit 5; a last digit of 6 lowers the
        // bound by one and is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Seconds as the duration type can hold them; larger values saturate.
std::chrono::seconds as_seconds(uint64_t value) {
    constexpr auto limit = static_cast<uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
    // Without the cap, a value above the signed maximum would turn negative.
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(value > limit ? limit : value));
}

}  // namespace

std::chrono::seconds resolve_timeout(const EmailConfig& account) {
    if (auto text = platform::env_text("QEL_TIMEOUT")) {
        if (auto value = parse_unsigned(*text); value && *value != 0) return as_seconds(*value);
    }
    if (account.timeout && *account.timeout != 0) return as_seconds(*account.timeout);
    return default_network_timeout;
}

}  // namespace qel::config
