#pragma once
// Reading the process environment and the user's standard folders on Linux.
// Nothing here caches: every call asks the system again.

#include <filesystem>
#include <optional>
#include <string>

namespace qel::platform {

// The value of an environment variable as text. Unset, or a value that is not valid UTF-8,
// gives none; a variable set to the empty string gives the empty text. Never trimmed.
std::optional<std::string> env_text(const std::string& name);

// The user's home folder: HOME when set and not empty, else the password database.
std::optional<std::filesystem::path> home_dir();

// The user name: USERNAME when set, else the password database.
std::optional<std::string> user_name();

// The XDG base folders: the variable when set to an absolute path, else the default under home.
std::optional<std::filesystem::path> xdg_config_home();  // ~/.config
std::optional<std::filesystem::path> xdg_cache_home();   // ~/.cache
std::optional<std::filesystem::path> xdg_data_home();    // ~/.local/share

// The running program's own file (from /proc/self/exe).
std::optional<std::filesystem::path> executable_path();

}  // namespace qel::platform
