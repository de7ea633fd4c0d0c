#pragma once
// The maker's installer: downloaded over HTTPS with its detached signature, checked, and run
// with `sh` from a private temporary directory. Nothing runs unless the signature is good.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::update {

// GET /install.sh and /install.sh.sig from the update site and verifies the script against the
// update public key. The script's text, or an error that says nothing was run and why.
Result<std::string> download_verified_installer();

// Writes the script to a new private directory (0700) and runs "sh <file>" with an argument
// vector, on this terminal, with QEL_INSTALL_DIR and INSTALL_DIR set to the install directory;
// waits for it. The directory is removed afterwards.
struct InstallerOutcome {
    bool started = false;
    std::string start_error;  // why it could not start
    bool succeeded = false;   // exited with code 0
};
InstallerOutcome run_installer_script(std::string_view script, const std::filesystem::path& install_dir);

}  // namespace qel::update
