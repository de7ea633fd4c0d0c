#pragma once
// The program's directories and well-known files. Each call reads the environment again;
// none of them creates anything.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel::platform {

using OptionalPath = std::optional<std::filesystem::path>;

OptionalPath config_dir();        // QEL_CONFIG_DIR, APPDATA/qel, $XDG_CONFIG_HOME/qel
OptionalPath config_file_path();  // QEL_CONFIG, config_dir/config.toml
OptionalPath tokens_file_path();  // config_dir/tokens.toml
OptionalPath version_check_file_path();  // config_dir/version_check.json
OptionalPath feedback_draft_path();      // config_dir/feedback_draft.txt
OptionalPath data_dir();   // QEL_DATA_DIR, LOCALAPPDATA/qel, APPDATA/qel, $XDG_DATA_HOME/qel
OptionalPath cache_dir();  // QEL_CACHE_DIR, LOCALAPPDATA/qel/cache, $XDG_CACHE_HOME/qel

// Joins a name to a directory with one '/', none when the directory is empty or already ends in one.
std::filesystem::path join_path(const std::filesystem::path& dir, const std::filesystem::path& name);

// The path with the home folder shown as "~/".
std::string display_path(const std::filesystem::path& path);

// "~" expanded, then the canonical form of an existing path, else the path made absolute.
std::string absolute_path_string(std::string_view path_text);

}  // namespace qel::platform
