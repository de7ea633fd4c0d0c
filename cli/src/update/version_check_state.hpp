#pragma once
// What the update notice and `qel update` remember between runs, in version_check.json in the
// configuration directory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::update {

struct VersionCheckState {
    uint64_t last_check_timestamp = 0;   // last check of the latest version, answered or not
    uint64_t last_prompt_timestamp = 0;  // last notice, or last offer in `qel update`
    std::string latest_version;          // as fetched, trimmed; empty when none is known
    std::optional<std::string> dismissed_version;  // declined in `qel update`

    bool operator==(const VersionCheckState&) const = default;
};

// The file's text: one key per line in the order above, no line feed after the brace.
std::string serialize_version_check_state(const VersionCheckState& state);

// The state of a file's text; none when it is not one JSON object with the three required
// keys of the right types, has a key twice, or has anything but white space after it.
std::optional<VersionCheckState> parse_version_check_state(std::string_view text);

// The stored state; the defaults when there is no file or it cannot be read. Never fails.
VersionCheckState load_version_check_state();

// Replaces the file whole (0600, in a 0700 directory made when missing). Failures are ignored.
void save_version_check_state(const VersionCheckState& state);

// a + b, or the largest value when the sum does not fit.
inline uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace qel::update
