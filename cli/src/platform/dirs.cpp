/*
 * Works out where the program keeps its files and how paths are shown to the user. Each directory
 * is a chain of environment variables ending in an XDG folder, where the first variable that is
 * set wins; file paths hang off config_dir, so moving that moves them all unless QEL_CONFIG names
 * the config file itself. A missing base passes through as no path.
 */
#include "platform/dirs.hpp"

#include "base/utf8.hpp"
#include "platform/env.hpp"

namespace qel::platform {

namespace {

constexpr const char* program_dir_name = "qel";

// A variable set to the empty string gives an empty path, not none, and so still ends the chain.
OptionalPath env_path(const char* name) {
    if (auto value = platform::env_text(name)) return std::filesystem::path(*value);
    return std::nullopt;
}

OptionalPath under(const OptionalPath& dir, const char* name) {
    if (!dir) return std::nullopt;
    return join_path(*dir, name);
}

}  // namespace

// Unlike the standard operator/, an absolute name does not replace the directory: "/a" and "/b"
// give "/a//b".
std::filesystem::path join_path(const std::filesystem::path& dir, const std::filesystem::path& name) {
    const std::string& base = dir.native();
    if (base.empty() || base.back() == '/') return std::filesystem::path(base + name.native());
    return std::filesystem::path(base + "/" + name.native());
}

OptionalPath config_dir() {
    if (auto dir = env_path("QEL_CONFIG_DIR")) return dir;
    if (auto dir = env_path("APPDATA")) return join_path(*dir, program_dir_name);
    return under(platform::xdg_config_home(), program_dir_name);
}

OptionalPath config_file_path() {
    if (auto file = env_path("QEL_CONFIG")) return file;
    return under(config_dir(), "config.toml");
}

OptionalPath tokens_file_path() { return under(config_dir(), "tokens.toml"); }
OptionalPath version_check_file_path() { return under(config_dir(), "version_check.json"); }
OptionalPath feedback_draft_path() { return under(config_dir(), "feedback_draft.txt"); }

OptionalPath data_dir() {
    if (auto dir = env_path("QEL_DATA_DIR")) return dir;
    if (auto dir = env_path("LOCALAPPDATA")) return join_path(*dir, program_dir_name);
    if (auto dir = env_path("APPDATA")) return join_path(*dir, program_dir_name);
    return under(platform::xdg_data_home(), program_dir_name);
}

OptionalPath cache_dir() {
    if (auto dir = env_path("QEL_CACHE_DIR")) return dir;
    // The extra "cache" level keeps the cache apart from data_dir, which uses LOCALAPPDATA/qel
    // itself. The XDG roots already differ.
    if (auto dir = env_path("LOCALAPPDATA")) return join_path(join_path(*dir, program_dir_name), "cache");
    return under(platform::xdg_cache_home(), program_dir_name);
}

// Compares whole components, so with home /home/ann the path /home/ann/mail becomes "~/mail" while
// /home/annex stays as it is.
std::string display_path(const std::filesystem::path& path) {
    if (auto home = platform::home_dir()) {
        auto p = path.begin();
        auto h = home->begin();
        for (; h != home->end() && p != path.end(); ++h, ++p) {
            if (h->empty()) continue;  // a trailing '/' of the home folder
            if (*h != *p) break;
        }
        while (h != home->end() && h->empty()) ++h;
        // A path equal to the home folder has no component left and is shown in full.
        if (h == home->end() && p != path.end()) {
            std::filesystem::path rest;
            for (; p != path.end(); ++p) rest /= *p;
            return base::utf8_lossy("~/" + rest.string());
        }
    }
    return base::utf8_lossy(path.string());
}

std::string absolute_path_string(std::string_view path_text) {
    std::filesystem::path path{std::string(path_text)};
    // Only a lone "~" or a leading "~/" is expanded; "~name" is taken as an ordinary file name.
    if (path_text == "~" || path_text.starts_with("~/")) {
        if (auto home = platform::home_dir()) {
            path = path_text == "~" ? *home : *home / std::string(path_text.substr(2));
        }
    }
    std::error_code ec;
    // canonical resolves symbolic links and needs the path to exist. The error code form reports
    // failure without throwing, and the steps below then handle a path that is not there yet.
    auto canonical = std::filesystem::canonical(path, ec);
    if (!ec) return base::utf8_lossy(canonical.string());
    if (path.is_absolute()) return base::utf8_lossy(path.string());
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return base::utf8_lossy(path.string());
    // Joined as text only, so any ".." in the path remains.
    return base::utf8_lossy((cwd / path).string());
}

}  // namespace qel::platform
