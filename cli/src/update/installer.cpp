#include "update/installer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "constants.hpp"
#include "platform/https_client.hpp"
#include "update/installer_signature.hpp"
#include "update/latest_version.hpp"
#include "utils/child_process.hpp"
#include "utils/debug_log.hpp"
#include "utils/io_error.hpp"
#include "utils/stdin_reader.hpp"

extern char** environ;

namespace qel::update {

namespace fs = std::filesystem;

namespace {

Result<std::string> download(const std::string& url) {
    platform::HttpsRequest request;
    request.url = url;
    request.timeout = web_request_timeout * 6;  // the script is larger than a version number
    auto response = platform::https_send(request);
    if (!response) return make_error(response.error());
    if (response->status < 200 || response->status > 299) {
        std::string reason = response->reason.empty() ? "<unknown status code>" : response->reason;
        return make_error(fmt::format("HTTP status {} {}", response->status, reason));
    }
    return std::move(response->body);
}

// A private directory for one run, removed with its content when the run ends.
class PrivateTempDir {
public:
    PrivateTempDir() = default;
    ~PrivateTempDir() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    Status create() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "qel-update-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return make_error(utils::io_error_text(errno));  // mode 0700
        path_ = pattern;
        return {};
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

Status write_new_file(const fs::path& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return make_error(utils::io_error_text(errno));
    bool written = utils::write_all_fd(fd, content) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (!written) return make_error(utils::io_error_text(saved));
    return {};
}

// This process's environment with the two install-directory variables set to `dir`.
std::vector<std::string> installer_environment(const fs::path& dir) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with("QEL_INSTALL_DIR=") || text.starts_with("INSTALL_DIR=")) continue;
        env.emplace_back(text);
    }
    env.push_back("QEL_INSTALL_DIR=" + dir.string());
    env.push_back("INSTALL_DIR=" + dir.string());
    return env;
}

}  // namespace

Result<std::string> download_verified_installer() {
    const std::string site = update_site_url();
    const std::string script_url = site + std::string(constants::installer_path);
    const std::string signature_url = site + std::string(constants::installer_signature_path);

    auto script = download(script_url);
    if (!script) {
        return make_error(fmt::format("Failed to download installer script from {}: {}", script_url, script.error()));
    }
    auto signature = download(signature_url);
    if (!signature) {
        return make_error(fmt::format("Failed to download installer signature from {}: {}. The installer was not run.",
                                      signature_url, signature.error()));
    }
    if (auto verified = verify_installer_signature(*script, *signature, update_public_key_text()); !verified) {
        utils::debug_log("update", "installer signature rejected: " + verified.error());
        return make_error(
            fmt::format("Installer signature check failed: {}. The installer was not run.", verified.error()));
    }
    utils::debug_log("update", "installer signature verified");
    return std::move(*script);
}

InstallerOutcome run_installer_script(std::string_view script, const fs::path& install_dir) {
    InstallerOutcome outcome;
    PrivateTempDir dir;
    if (auto created = dir.create(); !created) {
        outcome.start_error = created.error();
        return outcome;
    }
    const fs::path file = dir.path() / "install.sh";
    if (auto written = write_new_file(file, script); !written) {
        outcome.start_error = written.error();
        return outcome;
    }

    std::vector<std::string> argv = {"sh", file.string()};
    std::vector<std::string> env = installer_environment(install_dir);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::fflush(stdout);
    std::fflush(stderr);
    utils::IgnoreInterruptsScope interrupts;  // Ctrl-C stops the installer, which reports it
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        outcome.start_error = utils::io_error_text(rc);
        return outcome;
    }
    outcome.started = true;
    auto status = utils::wait_for_child(pid);
    outcome.succeeded = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    return outcome;
}

}  // namespace qel::update
