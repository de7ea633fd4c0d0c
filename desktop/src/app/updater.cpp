/*
 * Compares the published version with the running one and, on request, downloads and runs the
 * install script. Both operations take an UpdateEnvironment, which carries the fetch and run
 * functions, the host and the key, so other functions can be put in their place. The check has no
 * error result: a failed fetch or an unreadable manifest becomes an answer with no update. The
 * update stops at its first failure, and the script is written and run only after its signature
 * has been verified.
 */
#include "app/updater.hpp"

#include <sys/utsname.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "app/app_log.hpp"
#include "app/system.hpp"
#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "base/spawn.hpp"
#include "base/temp_dir.hpp"
#include "platform/env.hpp"
#include "platform/https_client.hpp"
#include "qel_cli/text.hpp"
#include "update/installer_signature.hpp"

#ifndef NUVRA_DEFAULT_UPDATE_HOST
// A build may define its own host; this one applies otherwise, and NUVRA_UPDATE_URL overrides
// either at run time.
#define NUVRA_DEFAULT_UPDATE_HOST "https://nuvra.example"
#endif

namespace nuvra::app {

using qel_cli::AppUpdateInfo;
using qel_cli::AppUpdateResult;
using qel_cli::parse_version;
using qel_cli::trim;

namespace {

// These paths begin with a slash and are appended directly to a host, which is why update_host
// removes trailing slashes.
constexpr const char* manifest_path = "/version.json";
constexpr const char* script_path = "/install";
constexpr const char* signature_path = "/install.sig";

// The release key Nuvra's install scripts are signed with (Ed25519); NUVRA_UPDATE_PUBLIC_KEY
// replaces it, e.g. for a self-hosted update host.
constexpr const char* default_update_public_key =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA5r8miSp83VKa8jVgQYcOAp9kSknrEVQU3Oio2vwOoj0=\n"
    "-----END PUBLIC KEY-----\n";

std::optional<std::string> env_value(const char* name) { return qel::platform::env_text(name); }

// Only a status from 200 to 299 counts as success, so the body of a 404 page is never taken for a
// manifest, script or signature. The error then holds the status and reason, such as "HTTP 404 Not
// Found".
Result<std::string> https_get(const std::string& url, int timeout_s) {
    qel::platform::HttpsRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(timeout_s);
    auto response = qel::platform::https_send(request);
    if (!response) return make_error(response.error());
    if (response->status < 200 || response->status > 299)
        return make_error(fmt::format("HTTP {} {}", response->status, response->reason));
    return std::move(response->body);
}

// Runs "sh <path>" with NUVRA_SILENT_UPDATE=1 and waits: the exit code, -1 after a signal.
Result<int> run_shell_script(const std::string& path) {
    // Any inherited NUVRA_SILENT_UPDATE is left out first, so the entry appended next is the only
    // one and its value is certain.
    std::vector<std::string> environment = launched_program_environment({"NUVRA_SILENT_UPDATE"});
    environment.emplace_back("NUVRA_SILENT_UPDATE=1");
    auto pid = qel::base::spawn({{"/bin/sh", path}, std::move(environment)});
    if (!pid) return make_error(qel::base::errno_text(pid.error()));
    auto status = qel::base::wait_for_exit(*pid);
    if (!status) return make_error(qel::base::errno_text(status.error()));
    // A script ended by a signal has no exit code; -1 makes run_app_update_body treat it as a
    // failure like any other non-zero code.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Removes every leading lower-case v: "v1.4.0" and "vv1.4.0" both become "1.4.0", while "V1.4.0"
// stays as it is.
std::string strip_leading_v(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return std::string(text);
}

}  // namespace

// When uname fails, the fallback leads download_url_on to the amd64 packages.
std::string processor_name() {
    struct utsname info {};
    if (::uname(&info) != 0) return "x86_64";
    return info.machine;
}

// The order of the tests decides: the system first, then the AppImage variable, then the path.
// With that variable set, a program in /usr/bin/ is still "appimage"; a blank value counts as
// unset. An unknown path, or none, ends as "deb".
std::string detect_install_mode(const std::optional<std::string>& executable_path,
                                const std::optional<std::string>& appimage, const std::string& os) {
    if (os == "macos") return "macos_app";
    if (os == "windows") return "windows_exe";
    if (appimage && !trim(*appimage).empty()) return "appimage";
    if (executable_path) {
        const std::string_view p = *executable_path;
        // Tested before the other path rules, so a build tree is "dev" wherever it lies.
        if (p.find("/target/debug/") != std::string_view::npos || p.find("/target/release/") != std::string_view::npos)
            return "dev";
        if (p.starts_with("/usr/bin/") || p.starts_with("/usr/local/bin/")) return "deb";
        if (p.ends_with(".AppImage")) return "appimage";
        if (p.find("/.mount_") != std::string_view::npos || p.find("/tmp/.mount_") != std::string_view::npos)
            return "appimage";
    }
    return "deb";
}

std::string update_host() {
    auto value = env_value("NUVRA_UPDATE_URL");
    std::string host = value && !trim(*value).empty() ? std::string(trim(*value)) : NUVRA_DEFAULT_UPDATE_HOST;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
}

std::string update_public_key() {
    // A blank value counts as unset. Any other is returned untrimmed, with the line breaks of a
    // PEM key intact.
    auto value = env_value("NUVRA_UPDATE_PUBLIC_KEY");
    if (value && !trim(*value).empty()) return *value;
    return default_update_public_key;
}

// Any processor other than the two ARM names gets the amd64 package: "aarch64" with "deb" gives
// /deb/arm64, "x86_64" gives /deb/amd64. A mode without a package of its own, such as "dev", leads
// to the downloads section.
static std::string download_url_on(const std::string& host, const std::string& mode, const std::string& processor) {
    const bool arm = processor == "arm64" || processor == "aarch64";
    if (mode == "deb") return host + (arm ? "/deb/arm64" : "/deb/amd64");
    if (mode == "appimage") return host + (arm ? "/appimage/arm64" : "/appimage/amd64");
    if (mode == "macos_app") return host + "/dmg";
    if (mode == "windows_exe") return host + "/exe";
    return host + "/#downloads";
}

static std::string update_command_on(const std::string& host, const std::string& os) {
    if (os == "windows") return fmt::format("irm {}/install.ps1 | iex", host);
    return fmt::format("curl -fsSL {}{} | sh", host, script_path);
}

std::string download_url_for(const std::string& install_mode, const std::string& processor) {
    return download_url_on(update_host(), install_mode, processor);
}

std::string update_command_for(const std::string& os) { return update_command_on(update_host(), os); }

// The variables are read once here, so the manifest, script, signature and links of one
// environment all use the same host, even if the variable changes later.
UpdateEnvironment UpdateEnvironment::current() {
    UpdateEnvironment env;
    env.fetch = https_get;
    env.run_script = run_shell_script;
    // Without a path the field stays empty, and detect_install_mode decides from the system and
    // the AppImage variable alone.
    if (auto path = qel::platform::executable_path()) env.executable_path = path->string();
    env.appimage = env_value("APPIMAGE");
    env.processor = processor_name();
    env.public_key = update_public_key();
    env.host = update_host();
    return env;
}

// The fields that need no manifest are filled first, so the command and download link are present
// even when offline. Both kinds of failure set the failure text and meet at the end; only a
// readable manifest returns early.
static AppUpdateInfo info_from(const Result<std::string>& manifest_text, const std::string& host,
                               const std::string& install_mode, const std::string& processor) {
    AppUpdateInfo info;
    info.current_version = app_version;
    info.install_mode = install_mode;
    info.update_command = update_command_on(host, os_name);
    info.download_url = download_url_on(host, install_mode, processor);

    std::string failure;
    if (!manifest_text) {
        failure = manifest_text.error();
    } else {
        auto manifest = qel_cli::read_version_manifest(trim(*manifest_text));
        if (!manifest) {
            failure = fmt::format("Invalid version.json format: {}", manifest.error());
        } else {
            const std::string latest = strip_leading_v(trim(manifest->version));
            const auto latest_v = parse_version(latest);
            const auto current_v = parse_version(info.current_version);
            // A latest version that cannot be parsed never offers an update. If only the current
            // one cannot be parsed, an update is offered; equal versions offer none.
            info.update_available = latest_v && (!current_v || *latest_v > *current_v);
            info.latest_version = latest;
            info.released_at = manifest->released_at;
            log_system(LogLevel::Info, module_updater,
                       fmt::format("App update check: current=v{}, latest=v{}, update_available={}, mode={}",
                                   info.current_version, latest, info.update_available, install_mode));
            return info;
        }
    }
    log_system(LogLevel::Debug, module_updater, fmt::format("App update check skipped/offline: {}", failure));
    // The latest version is set to the current one, so a failed check reads as up to date. The
    // reason goes only to the log.
    info.update_available = false;
    info.latest_version = info.current_version;
    info.released_at.reset();
    return info;
}

// Reads the host from the environment at each call, unlike check_app_update_body, which uses the
// one stored in its environment.
AppUpdateInfo update_info_from_manifest(const Result<std::string>& manifest_text, const std::string& install_mode,
                                        const std::string& processor) {
    return info_from(manifest_text, update_host(), install_mode, processor);
}

AppUpdateInfo check_app_update_body(const UpdateEnvironment& env) {
    const std::string mode = detect_install_mode(env.executable_path, env.appimage, os_name);
    Result<std::string> manifest = env.fetch(env.host + manifest_path, 8);
    // The prefix tells a failed download from a malformed manifest in the log line info_from
    // writes.
    if (!manifest) manifest = make_error(fmt::format("Update manifest fetch failed: {}", manifest.error()));
    return info_from(manifest, env.host, mode, env.processor);
}

Result<AppUpdateResult> run_app_update_body(const UpdateEnvironment& env) {
    const std::string mode = detect_install_mode(env.executable_path, env.appimage, os_name);
    log_system(LogLevel::Info, module_updater,
               fmt::format("Starting in-app update (os={}, arch={}, mode={})...", os_name, env.processor, mode));

    auto script = env.fetch(env.host + script_path, 60);
    if (!script) return make_error(fmt::format("Failed to download the update script: {}", script.error()));
    auto signature = env.fetch(env.host + signature_path, 30);
    if (!signature) return make_error(fmt::format("Failed to download the update script's signature: {}", signature.error()));
    // The check covers the string in memory, and that same string is written to the file below.
    // Fetching the script again after this point would run bytes that were not verified.
    if (auto st = qel::update::verify_installer_signature(*script, *signature, env.public_key); !st) {
        log_system(LogLevel::Warn, module_updater, fmt::format("Update script rejected: {}", st.error()));
        return make_error(fmt::format("The update script's signature is not valid ({}); nothing was run.", st.error()));
    }

    // The directory object stays in scope until the function returns, and run_script waits for the
    // script, so the object outlives the run.
    auto dir = qel::base::PrivateTempDir::create("nuvra-update-");
    if (!dir) return make_error(fmt::format("Failed to launch Linux updater: {}", qel::base::errno_text(dir.error())));
    const std::string file = (dir->path() / "install.sh").string();
    // Mode 0600 is enough: the file is passed to /bin/sh as an argument and needs no execute
    // permission.
    if (auto st = qel::base::create_file(file, *script, {0600, false}); !st)
        return make_error(fmt::format("Failed to launch Linux updater: {}", qel::base::errno_text(st.error().code)));

    auto code = env.run_script(file);
    // An error here means the script could not be started or waited for; a script that ran and
    // failed is caught by the exit code next.
    if (!code) return make_error(fmt::format("Failed to launch Linux updater: {}", code.error()));
    if (*code != 0) return make_error("Linux update script exited with a non-zero code.");
    AppUpdateResult result;
    result.success = true;
    result.message = "Nuvra Desktop has been updated! Please restart the application to load the new version.";
    // The running process still has the old program loaded, so the new version takes effect only
    // after a restart.
    result.restart_required = true;
    return result;
}

}  // namespace nuvra::app
