// The update manifest the desktop downloads, and the replies of its update check and self-update.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qel_cli/result.hpp"

namespace nuvra::qel_cli {

struct VersionManifest {
    std::string version;
    std::optional<std::string> released_at;
};

// The whole text must be one manifest object (white space may follow it).
Result<VersionManifest> read_version_manifest(std::string_view text);

struct AppUpdateInfo {
    bool update_available = false;
    std::string current_version;
    std::string latest_version;
    std::optional<std::string> released_at;
    std::string install_mode;
    std::string update_command;
    std::string download_url;
};

struct AppUpdateResult {
    bool success = false;
    std::string message;
    bool restart_required = false;
};

std::string encode_app_update_info(const AppUpdateInfo& info);
std::string encode_app_update_result(const AppUpdateResult& result);

}  // namespace nuvra::qel_cli
