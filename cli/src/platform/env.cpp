/*
 * Answers questions about the user and the process from environment variables, falling back to the
 * password database or /proc. All variables are read through env_text, so a value that is not
 * valid UTF-8 counts as unset and leads to the fallback.
 */
#include "platform/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/utf8.hpp"

namespace qel::platform {

std::optional<std::string> env_text(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate getenv's pointer.
    std::string text(value);
    if (!base::is_valid_utf8(text)) return std::nullopt;
    return text;
}

namespace {

// The strings in the entry point into buffer, so the caller must keep both alive and copy what it
// needs.
const passwd* password_entry(std::vector<char>& buffer, passwd& entry) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size to suggest; 16384 bytes serve then.
    buffer.resize(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd* result = nullptr;
    // A user without an entry is no error: the call returns 0 and result stays null.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0) return nullptr;
    return result;
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
    // A relative or empty value is ignored in favour of the default under home.
    if (auto value = env_text(variable); value && !value->empty() && (*value)[0] == '/') {
        return std::filesystem::path(*value);
    }
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / fallback;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto value = env_text("HOME"); value && !value->empty()) return std::filesystem::path(*value);
    std::vector<char> buffer;
    passwd entry{};
    if (const passwd* pw = password_entry(buffer, entry); pw && pw->pw_dir && *pw->pw_dir) {
        return std::filesystem::path(pw->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::string> user_name() {
    // An empty USERNAME is returned as it is, whereas home_dir passes over an empty HOME.
    if (auto value = env_text("USERNAME")) return value;
    std::vector<char> buffer;
    passwd entry{};
    if (const passwd* pw = password_entry(buffer, entry); pw && pw->pw_name) return std::string(pw->pw_name);
    return std::nullopt;
}

std::optional<std::filesystem::path> xdg_config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> xdg_cache_home() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }
std::optional<std::filesystem::path> xdg_data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

}  // namespace qel::platform
