#include "platform/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace qel::platform {

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::optional<std::string> env_text(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

namespace {

const passwd* password_entry(std::vector<char>& buffer, passwd& entry) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0) return nullptr;
    return result;
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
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
