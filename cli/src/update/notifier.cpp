/*
 * Tells the user about a newer release, limiting both the web request and the notice by times kept
 * in a state file. A run loads the state, refreshes the version if a day has passed, and then
 * decides on the notice from the stored version, whether or not it was fetched just now. The two
 * limits are independent, and the state is saved after each of them changes it.
 */
#include "update/notifier.hpp"

#include <fmt/format.h>

#include "base/terminal_safe.hpp"
#include "build_info.hpp"
#include "platform/debug_log.hpp"
#include "platform/env.hpp"
#include "terminal/stdin_reader.hpp"
#include "terminal/terminal.hpp"
#include "update/latest_version.hpp"
#include "update/version_check_state.hpp"

namespace qel::update {

namespace {
// In seconds, so the caller's now and the stored timestamps must be in seconds too.
constexpr uint64_t one_day = 86400;
}

bool update_notifier_allowed() {
    if (terminal::json_output_requested()) return false;
    if (!terminal::is_interactive_terminal()) return false;
    if (platform::env_text("NO_UPDATE_NOTIFIER")) return false;
    if (platform::env_text("QEL_NO_UPDATE_NOTIFIER")) return false;
    return true;
}

void run_update_notifier(uint64_t now, FILE* err, const VersionFetcher& fetch) {
    VersionCheckState state = load_version_check_state();
    // With no state file the last check is 0, so the first run is due. A plain addition could wrap
    // for a huge stored value and make every run due.
    const bool due = now >= saturating_add(state.last_check_timestamp, one_day);
    if (platform::debug_log_enabled()) {
        platform::debug_log("update", fmt::format("auto-check running (last_check={}, now={}, due={})",
                                               state.last_check_timestamp, now, due));
    }

    if (due) {
        // A failed check counts as a check: a site that does not answer costs its wait once a
        // day, not on every command.
        if (auto fetched = fetch()) {
            if (platform::debug_log_enabled()) platform::debug_log("update", "fetched remote version: " + *fetched);
            state.latest_version = *fetched;
        } else if (platform::debug_log_enabled()) {
            platform::debug_log("update", "version check failed; next check in a day");
        }
        // Saved before the notice is decided, so the early returns below cannot lose the check
        // time. After a failed fetch the earlier version stays in the state and can still lead to
        // a notice.
        state.last_check_timestamp = now;
        save_version_check_state(state);
    }

    // Compared again on each run, so a stored version stops counting once the program has been
    // updated to it.
    if (state.latest_version.empty() || !is_newer_version(state.latest_version)) return;
    if (platform::debug_log_enabled()) {
        platform::debug_log("update", fmt::format("newer version detected: current=v{}, latest={}", build::version,
                                               state.latest_version));
    }
    if (now < saturating_add(state.last_prompt_timestamp, one_day)) return;

    // The version comes from the web: keep escape sequences off the terminal.
    std::string shown = base::sanitize_for_terminal(state.latest_version);
    terminal::write_text(err, fmt::format("\nNotice: A new version of qel ({}) is available! (Current: v{})\n", shown,
                                       build::version));
    terminal::write_text(err, "Run `qel update` to update.\n\n");
    std::fflush(err);
    // The same state object is written back, so the check time and a dismissed version survive
    // this save.
    state.last_prompt_timestamp = now;
    save_version_check_state(state);
}

}  // namespace qel::update
