#pragma once
// config.toml: finding it, reading it into an AppConfig, and writing it back after an account
// edit with a fixed layout (default_account first, then one table per account in byte order
// of the names).
//
// Start-up calls load_config() once; on ConfigLoadErrorKind::NotFound it writes the first-run
// template (config_template.hpp) and calls load_config() again.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/email_config.hpp"

namespace qel::config {

struct AppConfig {
    std::string default_account;
    // Keyed by account name; std::map keeps the byte order of the names, which is the order of
    // the written tables and makes every "first remaining account" the same on every run.
    std::map<std::string, EmailConfig> accounts;
    // The file the configuration was read from, exactly as found; write_config writes here.
    std::filesystem::path config_path;
};

enum class ConfigLoadErrorKind {
    NotFound,  // no candidate file exists (first run): start-up writes the template
    Failed,    // anything else: start-up reports the message
};

struct ConfigLoadError {
    ConfigLoadErrorKind kind = ConfigLoadErrorKind::Failed;
    std::string message;
};

// Finds and reads the configuration: QEL_CONFIG (which must exist), then config_dir/config.toml,
// then config.toml beside the executable, then config.toml in the working directory. The first
// candidate that exists decides the result.
Result<AppConfig, ConfigLoadError> load_config();

// Reads and parses one file. Errors: "Failed to read config file {path}: {reason}",
// "Failed to parse TOML in config file {path}: {toml error}".
Result<AppConfig> read_config_file(const std::filesystem::path& path);

// Parses configuration text (config_path stays empty). The error is the TOML error text alone.
Result<AppConfig> parse_config_text(std::string_view text);

// The exact text write_config writes.
Result<std::string> serialize_config(const AppConfig& config);

// Writes the configuration back to config.config_path as a whole new file (mode 0600, directory
// created 0700 when missing).
Status write_config(const AppConfig& config);

}  // namespace qel::config
