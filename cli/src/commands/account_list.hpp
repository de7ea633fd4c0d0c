#pragma once
// `qel account list`: the configured accounts as an aligned table, the default account's line
// with --default, or JSON. Reads the loaded configuration only.

#include <string>

#include "base/result.hpp"
#include "config/config_file.hpp"

namespace qel::commands {

Status run_account_list_command(const config::AppConfig& config, bool default_only, bool json);

// The whole standard output of each form (errors are returned instead).
Result<std::string> render_account_list(const config::AppConfig& config, bool default_only, bool json, bool color);

}  // namespace qel::commands
