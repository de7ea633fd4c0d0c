/*
 * Picks the directory an update installs into, and renames the running program's file so that a
 * failed install can be undone. The inputs are gathered from the process into one struct, and the
 * choice then depends on that struct and on how links resolve on disk. The move hands back the
 * renamed path, which the caller must keep until the installer has finished, because the restore
 * step needs it.
 */
#include "update/install_dir.hpp"

#include <system_error>

#include "platform/env.hpp"
#include "unicode/text.hpp"

namespace qel::update {

namespace fs = std::filesystem;

namespace {

// Both branches give a value, which is why choose_install_dir may dereference the result
// unchecked.
std::optional<fs::path> default_install_dir(const InstallDirInputs& inputs) {
    // The per-user place for programs (XDG), then the system-wide local one.
    if (inputs.home && !inputs.home->empty()) return *inputs.home / ".local" / "bin";
    return fs::path("/usr/local/bin");
}

std::optional<fs::path> canonical_or_none(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved;
}

}  // namespace

InstallDirInputs current_install_dir_inputs() {
    InstallDirInputs inputs;
    inputs.qel_install_dir = platform::env_text("QEL_INSTALL_DIR");
    // INSTALL_DIR is read just when QEL_INSTALL_DIR is unset, so a blank QEL_INSTALL_DIR still
    // hides it.
    if (!inputs.qel_install_dir) inputs.install_dir = platform::env_text("INSTALL_DIR");
    inputs.home = platform::home_dir();
    inputs.executable = platform::executable_path();
    return inputs;
}

fs::path choose_install_dir(const InstallDirInputs& inputs) {
    const auto& candidate = inputs.qel_install_dir ? inputs.qel_install_dir : inputs.install_dir;
    if (candidate) {
        std::string trimmed = unicode::trim(*candidate);
        if (!trimmed.empty()) {
            // No shell expands the tilde here: with home /home/u, "~/tools" becomes /home/u/tools.
            // Without a known home the text is used as it stands.
            if (trimmed.starts_with("~/") && inputs.home) return *inputs.home / trimmed.substr(2);
            return fs::path(trimmed);
        }
    }

    if (inputs.executable) {
        // Resolving links installs beside the real file: /usr/local/bin/qel linked to
        // /opt/qel/bin/qel gives /opt/qel/bin.
        fs::path exe = canonical_or_none(*inputs.executable).value_or(*inputs.executable);
        std::string text = exe.string();
        for (char& c : text) {
            if (c == '\\') c = '/';
        }
        const bool build_tree =
            text.find("/target/debug") != std::string::npos || text.find("/target/release") != std::string::npos;
        if (!build_tree && !exe.parent_path().empty()) return exe.parent_path();
    }
    return *default_install_dir(inputs);
}

std::optional<fs::path> move_running_program_aside(const fs::path& install_dir,
                                                   const std::optional<fs::path>& executable) {
    if (!executable) return std::nullopt;
    const fs::path target = install_dir / program_file_name;
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as present.
    if (!fs::exists(fs::symlink_status(target, ec))) return std::nullopt;
    auto resolved_target = canonical_or_none(target);
    auto resolved_exe = canonical_or_none(*executable);
    if (resolved_target.has_value() != resolved_exe.has_value()) return std::nullopt;
    if (resolved_target && *resolved_target != *resolved_exe) return std::nullopt;

    const fs::path old = install_dir / moved_program_file_name;
    // The rename sets ec anew, so a failed removal does not decide the result.
    fs::remove(old, ec);
    fs::rename(target, old, ec);
    if (ec) return std::nullopt;
    return old;
}

void restore_moved_program(const fs::path& install_dir, const fs::path& moved) {
    const fs::path target = install_dir / program_file_name;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) return;
    fs::rename(moved, target, ec);
}

}  // namespace qel::update
