// The update notice start-up shows before most commands.

#include <algorithm>

#include "base/clock.hpp"
#include "commands/handlers.hpp"
#include "update/latest_version.hpp"
#include "update/notifier.hpp"
#include "update/version_check_state.hpp"

namespace qel::commands {

void notify_update() {
    // Nothing in here may reach the command: no failure, no exception.
    try {
        if (!update::update_notifier_allowed()) return;
        update::run_update_notifier(static_cast<uint64_t>(std::max<int64_t>(base::unix_now(), 0)), stderr, [] { return update::fetch_latest_version(update::notifier_request_timeout); });
    } catch (...) {
    }
}

}  // namespace qel::commands
