// The desktop program's own log lines (targets "system" and "ui"); they go to the installed
// desktop log, and nowhere before it is installed.
#pragma once

#include <string_view>

#include "qel_cli/bridge_log.hpp"

namespace nuvra::app {

inline constexpr std::string_view target_system = "system";
inline constexpr std::string_view target_ui = "ui";

inline constexpr std::string_view module_commands = "app_lib::commands";
inline constexpr std::string_view module_system = "app_lib::system";
inline constexpr std::string_view module_updater = "app_lib::updater";

inline void log_system(LogLevel level, std::string_view module_path, std::string_view message) {
    write_log(level, target_system, module_path, message);
}

}  // namespace nuvra::app
