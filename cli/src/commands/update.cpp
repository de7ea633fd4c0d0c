// `qel update`: checks the update site for a newer release, asks, and runs the maker's signed
// installer into the chosen install directory.

#include <algorithm>
#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/terminal_safe.hpp"
#include "build_info.hpp"
#include "commands/handlers.hpp"
#include "confirm/confirm.hpp"
#include "platform/debug_log.hpp"
#include "platform/env.hpp"
#include "terminal/stdin_reader.hpp"
#include "update/install_dir.hpp"
#include "update/installer.hpp"
#include "update/latest_version.hpp"
#include "update/version_check_state.hpp"

namespace qel::commands {

namespace {

// The flush makes a message visible before the slow step that follows it, such as the version
// request or the download.
void print(const std::string& text) {
    terminal::write_text(stdout, text);
    std::fflush(stdout);
}

}  // namespace

Status run_update_command(bool yes) {
    // A negative clock value becomes 0; cast directly, it would turn into a huge unsigned number.
    const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(base::unix_now(), 0));
    if (platform::debug_log_enabled()) {
        platform::debug_log("update", fmt::format("manual update check invoked (current=v{})", build::version));
    }
    print("Checking for updates...\n");

    auto latest = update::request_latest_version();
    if (!latest) {
        // The detail goes only to the debug log; the returned error carries the wording meant for
        // the user.
        if (platform::debug_log_enabled() && !latest.error().detail.empty()) {
            platform::debug_log("update", "update check failed: " + latest.error().detail);
        }
        return make_error(update::latest_version_failure_text(latest.error(), update::update_site_url()));
    }
    if (platform::debug_log_enabled()) platform::debug_log("update", "fetched remote version: " + *latest);

    // The stored state is loaded whole and two fields replaced, so the others survive the save.
    // Saving before the comparison records the check even when no update is due.
    update::VersionCheckState state = update::load_version_check_state();
    state.latest_version = *latest;
    state.last_check_timestamp = now;
    update::save_version_check_state(state);

    if (!update::is_newer_version(*latest)) {
        print(fmt::format("qel is already up to date (v{}).\n", build::version));
        return {};
    }

    // The version text comes from the web: keep escape sequences off the terminal.
    const std::string shown = base::sanitize_for_terminal(*latest);
    print(fmt::format("A new version of qel is available: {} (Current: v{})\n", shown, build::version));

    // Three outcomes: `yes` leaves this true without asking, an answer gives true or false, and no
    // value means the question went unanswered. The last returns before a prompt time is stored.
    std::optional<bool> answer = true;
    if (!yes) answer = confirm::confirm_if_asked(fmt::format("Would you like to update to {} now? [y/N]: ", shown), false);
    if (!answer) return confirm::unanswered_question(stdout);
    const bool accepted = *answer;
    state.last_prompt_timestamp = now;
    // Only a refusal marks the version as dismissed, and it stores the text as received, not the
    // sanitized form used for display.
    if (!accepted) state.dismissed_version = *latest;
    update::save_version_check_state(state);
    if (!accepted) {
        print("Update skipped.\n");
        return {};
    }

    const auto inputs = update::current_install_dir_inputs();
    const std::filesystem::path install_dir = update::choose_install_dir(inputs);
    const std::string dir_text = install_dir.string();
    print(fmt::format("Downloading and installing latest version of qel to {}...\n", dir_text));

    // Nothing is touched until the installer is here and its signature is good.
    auto script = update::download_verified_installer();
    if (!script) return make_error(script.error());

    auto moved = update::move_running_program_aside(install_dir, inputs.executable);
    auto outcome = update::run_installer_script(*script, install_dir);
    // Comes before both error returns, so the moved program is put back whether the installer
    // failed to start or failed while running.
    if (!outcome.succeeded && moved) update::restore_moved_program(install_dir, *moved);
    // Tested before the general failure, so an installer that never ran reports its start error
    // instead of an exit code.
    if (!outcome.started) return make_error("Failed to execute installer command: " + outcome.start_error);
    if (!outcome.succeeded) {
        return make_error("Installer script failed with non-zero exit code. Try running in an elevated shell: qel update");
    }
    print(fmt::format("Successfully updated qel in {}!\n", dir_text));
    return {};
}

}  // namespace qel::commands
