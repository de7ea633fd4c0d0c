// The desktop self-update: asking the update host whether a newer release exists, and installing
// it by running the host's shell install script — only after its detached Ed25519 signature has
// been verified against the update public key (a setting with a built-in default).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qel_cli/result.hpp"
#include "qel_cli/update_records.hpp"

namespace nuvra::app {

inline constexpr const char* app_version = "0.3.5";
inline constexpr const char* os_name = "linux";

// The processor name as the system reports it ("x86_64", "aarch64", ...).
std::string processor_name();

std::string detect_install_mode(const std::optional<std::string>& executable_path,
                                const std::optional<std::string>& appimage, const std::string& os);
std::string download_url_for(const std::string& install_mode, const std::string& processor);
std::string update_command_for(const std::string& os);

// The update host: NUVRA_UPDATE_URL when set and not blank, else the build's default; no
// trailing '/'.
std::string update_host();
// The update public key: NUVRA_UPDATE_PUBLIC_KEY when set and not blank, else the built-in key.
std::string update_public_key();

// What the updater needs of the outside world; tests replace each piece.
struct UpdateEnvironment {
    // GET of an HTTPS address with a time-out in seconds: the body of a 2xx answer, or an error.
    std::function<Result<std::string>(const std::string& url, int timeout_s)> fetch;
    // Runs `/bin/sh <script>` with NUVRA_SILENT_UPDATE=1 and the standard streams inherited;
    // the exit code, or the system's text when it cannot start.
    std::function<Result<int>(const std::string& script_path)> run_script;
    std::optional<std::string> executable_path;
    std::optional<std::string> appimage;
    std::string processor;
    std::string public_key;
    std::string host;

    static UpdateEnvironment current();
};

// Compares the manifest (or the failure to get it) with the built-in version.
qel_cli::AppUpdateInfo update_info_from_manifest(const Result<std::string>& manifest_text,
                                                 const std::string& install_mode, const std::string& processor);

qel_cli::AppUpdateInfo check_app_update_body(const UpdateEnvironment& env);
Result<qel_cli::AppUpdateResult> run_app_update_body(const UpdateEnvironment& env);

// The two operations the IPC commands call; tests put a fake in their place.
class Updater {
public:
    virtual ~Updater() = default;
    virtual qel_cli::AppUpdateInfo check() = 0;
    virtual Result<qel_cli::AppUpdateResult> run() = 0;
};

class SystemUpdater : public Updater {
public:
    qel_cli::AppUpdateInfo check() override { return check_app_update_body(UpdateEnvironment::current()); }
    Result<qel_cli::AppUpdateResult> run() override { return run_app_update_body(UpdateEnvironment::current()); }
};

}  // namespace nuvra::app
