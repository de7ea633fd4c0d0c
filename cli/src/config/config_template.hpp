#pragma once
// The configuration written on a first run: default account "demo" (served by the simulated
// mailbox) plus commented examples for common providers and every way of giving a password.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace qel::config {

// The template's full text (82 lines, line feeds only).
std::string config_template_text();

// Writes the template to config_dir/config.toml (QEL_CONFIG plays no part), creating the
// directory 0700 when missing and the file 0600. Never replaces anything that already has that
// name. Returns the path written, or one of: "Could not locate config directory",
// "Failed to create directory {dir}: {reason}", "Refusing to overwrite existing configuration
// file: {path}", "Failed to write config file: {reason}".
Result<std::filesystem::path> write_config_template();

}  // namespace qel::config
