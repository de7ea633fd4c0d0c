/*
 * Links a failed send to the draft file qel left behind, so that a later send of the same message
 * can delete that file. The output of a failed run goes through note_failure_draft, which finds
 * the printed path, checks it against the data directory and stores it with a digest of its
 * content. remove_failure_drafts takes the entries out again and repeats those checks before it
 * unlinks. All state is one process-wide Memory behind a mutex, mirrored to a file once
 * keep_failure_drafts_in has named one; that call clears what was remembered before, so it belongs
 * ahead of the first note.
 */
#include "qel_cli/failure_drafts.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "base/file_read.hpp"
#include "base/file_write.hpp"
#include "base/sha256.hpp"
#include "qel_cli/bridge_log.hpp"

namespace nuvra::qel_cli {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view saved_marker = "Your draft was saved to ";

// A variable set to nothing comes back as an empty string, not as nullopt.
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

// Writes two lowercase digits per byte, high half first (0x3a gives "3a"), so the 32 bytes of a
// digest become the 64 characters is_digest asks for.
std::string hex_sha256(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : qel::base::sha256(text)) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xf]);
    }
    return out;
}

// What was remembered of one draft: the file, and a digest of what it held then. A file that no
// longer holds that (the user edited it, or it is another draft by now) is never removed.
struct Remembered {
    fs::path file;
    std::string content;
};

// Nothing when the file cannot be read. That compares unequal to every remembered digest, so
// remove_failure_drafts leaves such a file alone.
std::optional<std::string> content_digest(const fs::path& file) {
    auto bytes = qel::base::read_whole_file(file);
    if (!bytes) return std::nullopt;
    return hex_sha256(*bytes);
}

bool is_digest(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Keyed by a digest of the message's identity, so that the file kept on disk names no recipient
// or subject.
struct Memory {
    // Guards both fields below; save_locked and load_locked expect the caller to hold it.
    std::mutex lock;
    // A multimap, because one message can fail several times and leave a file each time.
    std::multimap<std::string, Remembered> drafts;
    std::optional<fs::path> store;
};

Memory& memory() {
    static Memory m;
    return m;
}

// One line per draft: key digest, content digest and the file's absolute path, tab-separated.
void save_locked(const Memory& m) {
    if (!m.store) return;
    std::string text;
    for (const auto& [key, draft] : m.drafts)
        text += key + '\t' + draft.content + '\t' + draft.file.string() + '\n';
    std::error_code ec;
    fs::create_directories(m.store->parent_path(), ec);
    // A failed write is only logged: the list in memory stays whole, and the next change writes
    // all of it again.
    if (!qel::base::replace_file(*m.store, text) && log_enabled(LogLevel::Warn))
        log_line(LogLevel::Warn, module_process, "could not keep the list of drafts left by failed sends");
}

void load_locked(Memory& m, const fs::path& store) {
    auto text = qel::base::read_whole_file(store);
    if (!text) return;
    std::string_view rest = *text;
    // Lines are judged one at a time, so a damaged one is skipped without losing the others.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto first = line.find('\t');
        // Only the first two tabs separate fields; a later one belongs to the path.
        const auto second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, first);
        const std::string_view content = line.substr(first + 1, second - first - 1);
        const fs::path file(std::string(line.substr(second + 1)));
        // A draft that is gone (sent, removed) is forgotten here, so the list never grows.
        std::error_code ec;
        if (!is_digest(key) || !is_digest(content) || !file.is_absolute() || !fs::exists(fs::symlink_status(file, ec)))
            continue;
        m.drafts.emplace(std::string(key), Remembered{file, std::string(content)});
    }
}

}  // namespace

std::optional<std::string> draft_path_in_output(std::string_view output) {
    const auto at = output.find(saved_marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(at + saved_marker.size());
    // Cuts at the end of the line, or keeps everything when no newline follows, since substr
    // accepts npos. A carriage return before the newline is dropped next.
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
    // Only a leading "~/" is expanded; any other path is taken literally, and a relative one is
    // resolved against the working directory.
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
    // "draft_" and ".toml" make 11 characters, so the length test demands something between them:
    // "draft_.toml" is refused, "draft_a.toml" passes.
    if (name.size() <= 11 || name.rfind("draft_", 0) != 0 || file.extension() != ".toml") return std::nullopt;
    // The folder holding it must be qel's data directory itself (links and ".." resolved on both
    // sides); the file itself must not be a link.
    const fs::path folder = fs::canonical(file.parent_path(), ec);
    if (ec) return std::nullopt;
    const fs::path data = fs::canonical(fs::absolute(data_dir, ec), ec);
    if (ec || folder != data) return std::nullopt;
    // lstat looks at the entry itself, so a link is refused even when it leads to a regular file.
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Built from the resolved folder, so one file has one spelling and remember_failure_draft can
    // find duplicates by comparing paths.
    return folder / name;
}

void keep_failure_drafts_in(const fs::path& file) {
    Memory& m = memory();
    std::lock_guard guard(m.lock);
    m.drafts.clear();
    m.store.reset();
    if (file.empty()) return;
    m.store = file;
    load_locked(m, file);
    // Written back at once, so the lines load_locked skipped also leave the file.
    save_locked(m);
}

void remember_failure_draft(const std::string& key, const fs::path& file) {
    const auto content = content_digest(file);
    // A newline in the path would break the format of one line per draft.
    if (!content || file.string().find('\n') != std::string::npos) return;
    const std::string id = hex_sha256(key);
    Memory& m = memory();
    std::lock_guard guard(m.lock);
    for (auto [it, end] = m.drafts.equal_range(id); it != end; ++it)
        if (it->second.file == file) return;
    m.drafts.emplace(id, Remembered{file, *content});
    save_locked(m);
}

std::vector<std::string> remove_failure_drafts(const std::string& key) {
    const std::string id = hex_sha256(key);
    std::vector<Remembered> drafts;
    {
        // The entries are copied and erased under the lock, and the files are handled after it is
        // released, so slow disk work holds up no other thread. Each entry gets one attempt: it is
        // forgotten even if its file then stays.
        Memory& m = memory();
        std::lock_guard guard(m.lock);
        const auto [from, to] = m.drafts.equal_range(id);
        if (from == to) return {};
        for (auto it = from; it != to; ++it) drafts.push_back(it->second);
        m.drafts.erase(from, to);
        save_locked(m);
    }
    std::vector<std::string> removed;
    const auto data = qel_data_dir();
    if (!data) return removed;
    for (const Remembered& remembered : drafts) {
        // Checked again: the user may have sent, moved, edited or replaced it in the meantime.
        const auto file = failure_draft_file(remembered.file.string(), *data, std::nullopt);
        // Path, content and deletion are tried in this order; the first that fails leaves the file
        // in place and its name out of the result.
        if (!file || content_digest(*file) != remembered.content || ::unlink(file->c_str()) != 0) continue;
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
