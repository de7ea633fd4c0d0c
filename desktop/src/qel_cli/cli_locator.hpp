// Finding the qel program: a copy shipped beside the desktop program and a copy installed on the
// system are each asked for their version; the newer is taken (the shipped copy on a tie) and
// the choice is kept for the life of the process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_cli/app_handle.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {

// Where the lookups look. The default describes the running process; tests point it elsewhere.
struct LocatorEnvironment {
    std::optional<std::string> executable_path;  // the desktop program itself
    std::string working_dir;
    std::vector<std::string> fixed_system_paths;  // tried first, as written
    std::function<std::optional<std::string>(const char*)> env;  // unset or not UTF-8 = nothing
    std::function<std::optional<std::string>(const std::string&)> path_lookup;

    static LocatorEnvironment current();
};

// Replaces the environment the locator uses (tests); nothing restores the real one.
void set_locator_environment(LocatorEnvironment environment);

std::optional<std::string> locate_shipped_cli(const LocatorEnvironment& environment);
std::optional<std::string> locate_system_cli(const LocatorEnvironment& environment);

// The first line of `<path> --version` (trimmed), or nothing when it cannot start, exits with
// another code than 0 or the line is empty. No log line, no telemetry.
std::optional<std::string> probe_cli_version(const std::string& path);

using FoundCopy = std::optional<std::pair<std::string, std::string>>;  // path, version line
// Chooses between the answering copies and writes the selection log line.
std::optional<std::string> log_cli_selection(const FoundCopy& shipped, const FoundCopy& system);

std::string resolve_cli_path();
std::string cached_cli_path();
void reset_cli_path_cache();
// Stores a path as the cached location (tests and the updater use it to pin a program).
void store_cli_path(std::string path);

// A file-system entry exists at the path, or a PATH lookup of it finds a program.
bool cli_present(const std::string& path);

struct CliStatus {
    bool installed = false;
    std::string path;
    std::string version;
    bool outdated = false;
    std::string min_version;
};

std::string min_qel_version();
// Locates qel anew, runs its --version through run_cli and reports what it found. Never fails.
CliStatus check_cli_installation(const AppRef& app);
std::string encode_cli_status(const CliStatus& status);

// The first line of the text (without a carriage return before its line feed), trimmed.
std::string first_line_trimmed(std::string_view text);

}  // namespace nuvra::qel_cli
