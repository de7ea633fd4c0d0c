#include "qel_cli/failure_drafts.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "qel_cli/bridge_log.hpp"

namespace nuvra::qel_cli {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view saved_marker = "Your draft was saved to ";

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> home_dir() {
    if (auto home = env_value("HOME"); home && !home->empty()) return fs::path(*home);
    const passwd* entry = ::getpwuid(::getuid());
    if (entry && entry->pw_dir && *entry->pw_dir) return fs::path(entry->pw_dir);
    return std::nullopt;
}

struct Memory {
    std::mutex lock;
    std::multimap<std::string, fs::path> drafts;
};

Memory& memory() {
    static Memory m;
    return m;
}

}  // namespace

std::optional<std::string> draft_path_in_output(std::string_view output) {
    const auto at = output.find(saved_marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(at + saved_marker.size());
    rest = rest.substr(0, rest.find('\n'));
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

std::optional<fs::path> qel_data_dir() {
    if (auto dir = env_value("QEL_DATA_DIR")) return fs::path(*dir);
    if (auto dir = env_value("LOCALAPPDATA")) return fs::path(*dir) / "qel";
    if (auto dir = env_value("APPDATA")) return fs::path(*dir) / "qel";
    if (auto dir = env_value("XDG_DATA_HOME"); dir && !dir->empty() && (*dir)[0] == '/') return fs::path(*dir) / "qel";
    if (auto home = home_dir()) return *home / ".local" / "share" / "qel";
    return std::nullopt;
}

std::optional<fs::path> failure_draft_file(std::string_view shown, const fs::path& data_dir,
                                           const std::optional<fs::path>& home) {
    fs::path file;
    if (shown.substr(0, 2) == "~/") {
        if (!home) return std::nullopt;
        file = *home / fs::path(std::string(shown.substr(2)));
    } else {
        file = fs::path(std::string(shown));
    }
    std::error_code ec;
    file = fs::absolute(file, ec);
    if (ec) return std::nullopt;
    const std::string name = file.filename().string();
    if (name.size() <= 11 || name.rfind("draft_", 0) != 0 || file.extension() != ".toml") return std::nullopt;
    // The folder holding it must be qel's data directory itself (links and ".." resolved on both
    // sides); the file itself must not be a link.
    const fs::path folder = fs::canonical(file.parent_path(), ec);
    if (ec) return std::nullopt;
    const fs::path data = fs::canonical(fs::absolute(data_dir, ec), ec);
    if (ec || folder != data) return std::nullopt;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return folder / name;
}

void remember_failure_draft(const std::string& key, const fs::path& file) {
    Memory& m = memory();
    std::lock_guard guard(m.lock);
    for (auto [it, end] = m.drafts.equal_range(key); it != end; ++it)
        if (it->second == file) return;
    m.drafts.emplace(key, file);
}

std::vector<std::string> remove_failure_drafts(const std::string& key) {
    std::vector<fs::path> files;
    {
        Memory& m = memory();
        std::lock_guard guard(m.lock);
        for (auto [it, end] = m.drafts.equal_range(key); it != end; ++it) files.push_back(it->second);
        m.drafts.erase(key);
    }
    std::vector<std::string> removed;
    const auto data = qel_data_dir();
    if (!data) return removed;
    for (const fs::path& remembered : files) {
        // Checked again: the user may have sent, moved or replaced it in the meantime.
        const auto file = failure_draft_file(remembered.string(), *data, std::nullopt);
        if (!file || ::unlink(file->c_str()) != 0) continue;
        removed.push_back(file->filename().string());
        if (log_enabled(LogLevel::Info))
            log_line(LogLevel::Info, module_process, "removed the draft qel kept when sending failed");
    }
    return removed;
}

void note_failure_draft(const std::string& key, std::string_view output) {
    const auto shown = draft_path_in_output(output);
    if (!shown) return;
    const auto data = qel_data_dir();
    if (!data) return;
    if (auto file = failure_draft_file(*shown, *data, home_dir())) remember_failure_draft(key, *file);
}

}  // namespace nuvra::qel_cli
