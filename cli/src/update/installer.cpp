/*
 * Downloads the install script and its signature, checks one against the other, and runs the
 * script in a child process. The two public functions are separate steps: the script text returned
 * by the first is what the caller passes to the second, which does no checking itself. Failures
 * before the child starts come back as text, while a failure of the script shows up as an outcome
 * that started but did not succeed.
 */
#include "update/installer.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "base/spawn.hpp"
#include "base/temp_dir.hpp"
#include "constants.hpp"
#include "platform/debug_log.hpp"
#include "platform/https_client.hpp"
#include "update/installer_signature.hpp"
#include "update/latest_version.hpp"

namespace qel::update {

namespace fs = std::filesystem;

namespace {

Result<std::string> download(const std::string& url) {
    platform::HttpsRequest request;
    request.url = url;
    // Six times the 10 second default, so 60 seconds.
    request.timeout = web_request_timeout * 6;  // the script is larger than a version number
    auto response = platform::https_send(request);
    if (!response) return make_error(response.error());
    // An error page has a body too; without this test its text would be returned as the script or
    // the signature.
    if (response->status < 200 || response->status > 299) {
        std::string reason = response->reason.empty() ? "<unknown status code>" : response->reason;
        return make_error(fmt::format("HTTP status {} {}", response->status, reason));
    }
    return std::move(response->body);
}

// This process's environment with the two install-directory variables set to `dir`.
std::vector<std::string> installer_environment(const fs::path& dir) {
    // The inherited values are dropped first, so the child does not receive two entries for one
    // name.
    std::vector<std::string> env = base::environment_without({"QEL_INSTALL_DIR", "INSTALL_DIR"});
    env.push_back("QEL_INSTALL_DIR=" + dir.string());
    env.push_back("INSTALL_DIR=" + dir.string());
    return env;
}

}  // namespace

Result<std::string> download_verified_installer() {
    const std::string site = update_site_url();
    const std::string script_url = site + std::string(constants::installer_path);
    const std::string signature_url = site + std::string(constants::installer_signature_path);

    auto script = download(script_url);
    if (!script) {
        return make_error(fmt::format("Failed to download installer script from {}: {}", script_url, script.error()));
    }
    auto signature = download(signature_url);
    if (!signature) {
        return make_error(fmt::format("Failed to download installer signature from {}: {}. The installer was not run.",
                                      signature_url, signature.error()));
    }
    // Both downloads are complete before this check, and the script text leaves the function just
    // on the path where it passed.
    if (auto verified = verify_installer_signature(*script, *signature, update_public_key_text()); !verified) {
        platform::debug_log("update", "installer signature rejected: " + verified.error());
        return make_error(
            fmt::format("Installer signature check failed: {}. The installer was not run.", verified.error()));
    }
    platform::debug_log("update", "installer signature verified");
    return std::move(*script);
}

InstallerOutcome run_installer_script(std::string_view script, const fs::path& install_dir) {
    InstallerOutcome outcome;
    // This object must outlive the wait below, since the shell reads the script from its directory
    // while running.
    auto dir = base::PrivateTempDir::create("qel-update-");
    if (!dir) {
        outcome.start_error = base::os_error_text(dir.error());
        return outcome;
    }
    const fs::path file = dir->path() / "install.sh";
    if (auto written = base::create_file(file, script, {0600, false}); !written) {
        outcome.start_error = base::os_error_text(written.error().code);
        return outcome;
    }

    // Text still buffered here would otherwise appear after the installer's own output on the
    // shared terminal.
    std::fflush(stdout);
    std::fflush(stderr);
    base::IgnoreInterruptsScope interrupts;  // Ctrl-C stops the installer, which reports it
    // The path is an argument of its own, so spaces in it need no quoting, and because sh reads
    // the file, mode 0600 without an execute bit is enough.
    auto pid = base::spawn({{"/bin/sh", file.string()}, installer_environment(install_dir)});
    if (!pid) {
        outcome.start_error = base::os_error_text(pid.error());
        return outcome;
    }
    // From here on a failure is told by succeeded, and start_error stays empty.
    outcome.started = true;
    auto status = base::wait_for_exit(*pid);
    // A script ended by a signal has no exit code, so WIFEXITED must be tested before WEXITSTATUS
    // is read. A failed wait counts as no success too.
    outcome.succeeded = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    return outcome;
}

}  // namespace qel::update
