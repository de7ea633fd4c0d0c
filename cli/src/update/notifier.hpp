#pragma once
// The daily "new version" notice printed before a command runs.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace qel::update {

using VersionFetcher = std::function<std::optional<std::string>()>;

// Whether the notice may run at all: not with --json, only on an interactive terminal, and not
// when NO_UPDATE_NOTIFIER or QEL_NO_UPDATE_NOTIFIER is set (to anything, the empty text too).
bool update_notifier_allowed();

// One run of the notifier at time `now`: fetches the latest version when a day has passed since
// the last check (successful or not), and writes the notice to `err` when that
// version is newer and no notice was shown in the last day. State goes to version_check.json.
void run_update_notifier(uint64_t now, FILE* err, const VersionFetcher& fetch);

}  // namespace qel::update
