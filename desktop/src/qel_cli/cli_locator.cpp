/*
 * Looks for a shipped and a system copy of the program, runs each with --version and keeps the
 * path of the chosen one for later callers. resolve_cli_path drives the search and stores its
 * result; cached_cli_path goes there only when nothing is stored. The replaceable environment and
 * the stored path are shared by the whole process, each under its own lock. check_cli_installation
 * drops the stored path first, so that a copy installed meanwhile is noticed.
 */
#include "qel_cli/cli_locator.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qel_cli/bridge_log.hpp"
#include "qel_cli/child_process.hpp"
#include "qel_cli/process.hpp"

namespace nuvra::qel_cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view program_name = "qel";
// The hidden per-user folder into which a source-package tool installs programs.
constexpr std::string_view user_tool_dir = ".cargo";
// The desktop project's native-code folder of a development tree.
constexpr std::string_view dev_native_dir = "desktop";

// The minimum version document built into the program (the front-end carries the same one).
constexpr std::string_view min_version_document = "{\r\n  \"min_qel_version\": \"0.6.2\"\r\n}\r\n\r\n";
constexpr std::string_view fallback_min_version = "0.6.2";

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::mutex environment_mutex;
std::optional<LocatorEnvironment> environment_override;

// Hands out a copy, so the file lookups and child runs that follow happen without the lock. With
// no override set, the process is described anew on each call.
LocatorEnvironment environment() {
    std::lock_guard lock(environment_mutex);
    if (environment_override) return *environment_override;
    return LocatorEnvironment::current();
}

// Guards cached_location, where nothing means that no search has stored a result yet.
std::shared_mutex cache_mutex;
std::optional<std::string> cached_location;

}  // namespace

LocatorEnvironment LocatorEnvironment::current() {
    LocatorEnvironment e;
    std::error_code ec;
    // When the link cannot be read, executable_path stays unset and the shipped copy is looked for
    // under the working directory only.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) e.executable_path = exe.string();
    const fs::path cwd = fs::current_path(ec);
    e.working_dir = ec ? "." : cwd.string();
    e.fixed_system_paths = {"/usr/local/bin/qel", "/usr/bin/qel", "/opt/homebrew/bin/qel"};
    e.env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v || !is_valid_utf8(v)) return std::nullopt;
        return std::string(v);
    };
    e.path_lookup = [](const std::string& name) { return find_on_path(name); };
    return e;
}

// The stored location is left as it is; call reset_cli_path_cache as well, or cached_cli_path goes
// on returning a path found in the former environment.
void set_locator_environment(LocatorEnvironment env) {
    std::lock_guard lock(environment_mutex);
    environment_override = std::move(env);
}

std::optional<std::string> locate_shipped_cli(const LocatorEnvironment& env) {
    std::vector<fs::path> candidates;
    if (env.executable_path) {
        const fs::path dir = fs::path(*env.executable_path).parent_path();
        candidates.push_back(dir / program_name);
        // The root is its own parent, so these comparisons stop the climb there. For
        // /src/desktop/target/debug/app the candidates are /src/desktop/target/debug/qel and then
        // /src/desktop/binaries/qel.
        if (dir.has_parent_path() && dir.parent_path() != dir) {
            const fs::path parent = dir.parent_path();
            if (parent.has_parent_path() && parent.parent_path() != parent)
                candidates.push_back(parent.parent_path() / "binaries" / program_name);
        }
    }
    const fs::path cwd(env.working_dir);
    candidates.push_back(cwd / dev_native_dir / "binaries" / program_name);
    candidates.push_back(cwd / "binaries" / program_name);
    for (const auto& c : candidates) {
        if (is_regular_file(c.string())) return c.string();
    }
    return std::nullopt;
}

// The first hit wins, in the order fixed paths, folders under HOME, PATH. Versions are not
// compared here: an older copy in an earlier place hides a newer one further on.
std::optional<std::string> locate_system_cli(const LocatorEnvironment& env) {
    for (const auto& p : env.fixed_system_paths) {
        if (is_regular_file(p)) return p;
    }
    if (env.env) {
        if (auto home = env.env("HOME")) {
            for (const fs::path& c : {fs::path(*home) / ".local" / "bin" / program_name,
                                     fs::path(*home) / user_tool_dir / "bin" / program_name}) {
                if (is_regular_file(c.string())) return c.string();
            }
        }
    }
    if (env.path_lookup) return env.path_lookup(std::string(program_name));
    return std::nullopt;
}

std::string first_line_trimmed(std::string_view text) {
    std::string_view line = text;
    if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
        line = line.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return trimmed(line);
}

std::optional<std::string> probe_cli_version(const std::string& path) {
    // The child gets no input data, so its standard input is empty and it cannot sit waiting for
    // the user.
    auto output = run_captured(ChildCommand{path, {"--version"}, std::nullopt});
    if (!output || output->exit_code != 0) return std::nullopt;
    std::string line = first_line_trimmed(utf8_lossy(output->stdout_bytes));
    if (line.empty()) return std::nullopt;
    return line;
}

std::optional<std::string> log_cli_selection(const FoundCopy& shipped, const FoundCopy& system) {
    auto info = [](const std::string& text) { log_line(LogLevel::Info, module_process, text); };
    if (shipped && system) {
        const auto& [shipped_path, shipped_line] = *shipped;
        const auto& [system_path, system_line] = *system;
        const auto system_version = parse_version(system_line);
        const auto shipped_version = parse_version(shipped_line);
        // The system copy must be strictly newer, or be the only one whose version can be read.
        // System 0.6.3 against shipped 0.6.2 takes the system copy; 0.6.2 on both sides, or an
        // unreadable system version, takes the shipped one.
        if (system_version && (!shipped_version || *system_version > *shipped_version)) {
            info(fmt::format("Selected System CLI ({}) over Bundled Sidecar ({}) at {}", system_line, shipped_line,
                             system_path));
            return system_path;
        }
        info(fmt::format("Selected Bundled Sidecar ({}) at {} (System was {})", shipped_line, shipped_path, system_line));
        return shipped_path;
    }
    if (shipped) {
        info(fmt::format("Selected Bundled Sidecar ({}) at {} (System CLI not found)", shipped->second, shipped->first));
        return shipped->first;
    }
    if (system) {
        info(fmt::format("Selected System CLI ({}) at {} (Bundled Sidecar not found)", system->second, system->first));
        return system->first;
    }
    return std::nullopt;
}

std::string resolve_cli_path() {
    const LocatorEnvironment env = environment();
    const auto shipped_path = locate_shipped_cli(env);
    FoundCopy shipped;
    if (shipped_path) {
        if (auto line = probe_cli_version(*shipped_path)) shipped = std::make_pair(*shipped_path, *line);
    }
    const auto system_path = locate_system_cli(env);
    FoundCopy system;
    if (system_path) {
        if (auto line = probe_cli_version(*system_path)) system = std::make_pair(*system_path, *line);
    }
    std::string chosen;
    if (auto selected = log_cli_selection(shipped, system)) {
        // No copy answered with a version. A path that was found is still preferred over the bare
        // name, the shipped one first; the bare name leaves the search to PATH when the program is
        // started.
        chosen = *selected;
    } else if (shipped_path) {
        chosen = *shipped_path;
    } else if (system_path) {
        chosen = *system_path;
    } else {
        chosen = std::string(program_name);
    }
    chosen = utf8_lossy(chosen);
    store_cli_path(chosen);
    return chosen;
}

std::string cached_cli_path() {
    {
        // The inner block releases the shared lock before resolve_cli_path runs, because that ends
        // in store_cli_path, which takes the same mutex exclusively and would deadlock. Two
        // threads that both find nothing stored each do the search, and the later store stays.
        std::shared_lock lock(cache_mutex);
        if (cached_location) return *cached_location;
    }
    return resolve_cli_path();
}

void reset_cli_path_cache() {
    std::unique_lock lock(cache_mutex);
    cached_location.reset();
}

void store_cli_path(std::string path) {
    std::unique_lock lock(cache_mutex);
    cached_location = std::move(path);
}

bool cli_present(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link counts as present even when its target
    // is gone.
    if (!path.empty() && fs::exists(fs::symlink_status(path, ec))) return true;
    const LocatorEnvironment env = environment();
    return env.path_lookup && env.path_lookup(path).has_value();
}

std::string min_qel_version() {
    static const std::string value = [] {
        // With exceptions turned off a parse failure gives a discarded value, which is not an
        // object, so the fallback version is used. The static is set once, on the first call, also
        // when several threads arrive together.
        const auto doc = nlohmann::json::parse(min_version_document, nullptr, false);
        if (doc.is_object()) {
            const auto it = doc.find("min_qel_version");
            if (it != doc.end() && it->is_string()) return it->get<std::string>();
        }
        return std::string(fallback_min_version);
    }();
    return value;
}

CliStatus check_cli_installation(const AppRef& app) {
    reset_cli_path_cache();
    CliStatus status;
    status.min_version = min_qel_version();
    status.path = cached_cli_path();
    status.version = "Not Installed";
    if (!cli_present(status.path)) return status;
    auto run = run_cli(app, ChildCommand{status.path, {"--version"}, std::nullopt}, "qel --version", CallType::Sync);
    // A copy that is present but whose run fails is reported as not installed, with its path still
    // filled in.
    if (!run) return status;
    status.installed = true;
    status.version = first_line_trimmed(utf8_lossy(run->stdout_bytes));
    const auto have = parse_version(status.version);
    const auto need = parse_version(status.min_version);
    // Both versions must be readable, so an unknown version is never called outdated. With a
    // minimum of 0.6.2, 0.6.1 is outdated and 0.6.2 is not.
    status.outdated = have && need && *have < *need;
    return status;
}

std::string encode_cli_status(const CliStatus& s) {
    nlohmann::ordered_json j;
    j["installed"] = s.installed;
    j["path"] = s.path;
    j["version"] = s.version;
    j["outdated"] = s.outdated;
    j["min_version"] = s.min_version;
    // The replace handler puts a replacement character where a string is not valid UTF-8; the
    // default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace nuvra::qel_cli
