#include "app/system.hpp"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "app/app_log.hpp"
#include "app/navigation.hpp"
#include "base/errno_text.hpp"
#include "base/spawn.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::app {

using qel_cli::trimmed;

namespace {
std::atomic<int> launcher_umask{-1};
std::mutex kept_mutex;
std::vector<std::string> kept_variables;
}  // namespace

void set_launcher_umask(mode_t mask) { launcher_umask = static_cast<int>(mask); }

void keep_from_launched_programs(const std::string& name) {
    std::lock_guard lock(kept_mutex);
    kept_variables.push_back(name);
}

std::vector<std::string> launched_program_environment(std::vector<std::string> also_without) {
    std::lock_guard lock(kept_mutex);
    also_without.insert(also_without.end(), kept_variables.begin(), kept_variables.end());
    return qel::base::environment_without(also_without);
}

Status SpawnLauncher::spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    // Only the main thread launches (IPC answered at once, link clicks), so the umask it sets for
    // the moment of the spawn is never seen by the web view's processes.
    const int wanted = launcher_umask.load();
    const mode_t previous = wanted >= 0 ? ::umask(static_cast<mode_t>(wanted)) : 0;
    auto pid = qel::base::spawn({std::move(argv), launched_program_environment()});
    if (wanted >= 0) ::umask(previous);
    if (!pid) return make_error(qel::base::errno_text(pid.error()));
    collect_(*pid);
    return {};
}

Status open_url(Launcher& launcher, const std::string& url) {
    std::string clean = trimmed(url);
    // Schemes are case-insensitive ("HTTPS://" is https); the opener gets the scheme in lower case.
    const std::string scheme = uri_scheme(clean);
    const bool web = (scheme == "http" || scheme == "https") && clean.compare(scheme.size(), 3, "://") == 0;
    const bool allowed = clean.size() >= 7 && (web || scheme == "mailto");
    if (!allowed) {
        log_system(LogLevel::Warn, module_system, fmt::format("Blocked untrusted URL scheme: {}", url));
        return make_error(fmt::format("Blocked untrusted URL scheme: {}", url));
    }
    clean.replace(0, scheme.size(), scheme);
    log_system(LogLevel::Info, module_system, fmt::format("Spawning {} for: {}", opener_program, clean));
    if (auto st = launcher.spawn_detached(opener_program, {clean}); !st)
        return make_error(fmt::format("Failed to open URL: {}", st.error()));
    return {};
}

Status open_directory(Launcher& launcher, const std::string& path) {
    const std::string clean = trimmed(path);
    struct stat info {};
    if (::stat(clean.c_str(), &info) != 0) return make_error(fmt::format("Directory does not exist: {}", clean));
    if (!S_ISDIR(info.st_mode)) return make_error(fmt::format("Path is not a directory: {}", clean));
    // A relative path that begins with '-' would read as an option of the opener.
    const std::string argument = clean.starts_with('-') ? "./" + clean : clean;
    if (auto st = launcher.spawn_detached(opener_program, {argument}); !st)
        return make_error(fmt::format("Failed to open directory with {}: {}", opener_program, st.error()));
    return {};
}

}  // namespace nuvra::app
