#include "mail/cache/body_files.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "base/errno_text.hpp"
#include "base/file_write.hpp"
#include "base/unique_fd.hpp"
#include "mail/cache/disk_room.hpp"
#include "mail/cache/paths.hpp"
#include "platform/debug_log.hpp"

namespace qel::cache {
namespace {

constexpr const char* kCategory = "cache:body";

void log_miss(std::string_view key, std::string_view folder, uint32_t uid) {
    if (platform::debug_log_enabled())
        platform::debug_log(kCategory,
                         fmt::format("MISS: UID {} for account '{}', folder '{}' not found in cache", uid, key, folder));
}

// The UID of a body file's name: decimal digits without a leading zero, then ".eml" (only the
// names qel writes).
std::optional<uint32_t> body_file_uid(std::string_view name) {
    if (name.size() < 5 || name.size() > 14 || !name.ends_with(".eml") || name[0] == '0') return std::nullopt;
    uint64_t uid = 0;
    for (char ch : name.substr(0, name.size() - 4)) {
        if (ch < '0' || ch > '9') return std::nullopt;
        uid = uid * 10 + static_cast<uint64_t>(ch - '0');
    }
    if (uid > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(uid);
}

// Keeps of `uids` those whose "<uid>.eml" in the directory `dir_fd` is a regular file with at least
// one byte. Many are looked at by a few threads at once: each look is a system call.
void keep_bodies(int dir_fd, std::vector<uint32_t>& uids) {
    constexpr size_t kPerThread = 2048;
    constexpr size_t kThreads = 4;
    std::vector<char> kept(uids.size(), 0);
    auto look = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const std::string name = std::to_string(uids[i]) + ".eml";
            struct stat st {};
            kept[i] = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                      st.st_size > 0;
        }
    };
    const size_t threads = std::clamp<size_t>(uids.size() / kPerThread, 1, kThreads);
    const size_t share = (uids.size() + threads - 1) / threads;
    {
        std::vector<std::jthread> helpers;
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(look, std::min(t * share, uids.size()), std::min((t + 1) * share, uids.size()));
        look(0, std::min(share, uids.size()));
    }
    size_t out = 0;
    for (size_t i = 0; i < uids.size(); ++i) {
        if (kept[i]) uids[out++] = uids[i];
    }
    uids.resize(out);
}

// One listing of a folder's body directory: the UIDs of its regular body files, sorted (a missing
// directory has none); none when it exists but cannot be read. With `removed`, the temporary files
// of killed writes met on the way are removed and counted there.
std::optional<std::vector<uint32_t>> scan_body_dir(const std::filesystem::path& dir, uint64_t* removed) {
    std::vector<uint32_t> uids;
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) {
        if (errno == ENOENT) return uids;
        return std::nullopt;
    }
    const int dir_fd = ::dirfd(stream);
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (auto uid = body_file_uid(name)) {
            bool regular = entry->d_type == DT_REG;
            if (entry->d_type == DT_UNKNOWN) {  // file systems that do not give the type
                struct stat st {};
                regular = ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            }
            if (regular) uids.push_back(*uid);
        } else if (removed != nullptr && name.find("tmp") != std::string_view::npos) {
            // Cheap name test first: a body folder holds thousands of files, few of them temporary.
            auto leftover = base::leftover_temporary(dir / entry->d_name);
            if (leftover && ::unlink(leftover->path.c_str()) == 0) ++*removed;
        }
    }
    ::closedir(stream);
    std::sort(uids.begin(), uids.end());
    return uids;
}

int64_t dir_stamp(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT ? -1 : 0;
    if (!S_ISDIR(st.st_mode)) return 0;
    const int64_t stamp = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp > 0 ? stamp : 0;
}

// The one directory being watched (see BodyDirWatch): its stamp after this process's last change,
// and whether anything else changed it.
struct WatchedDir {
    std::filesystem::path dir;
    int64_t last = 0;
    bool clean = true;
};
std::mutex watch_mutex;
std::optional<WatchedDir> watched;  // guarded by watch_mutex

// Runs `change` (a change this process makes to `dir`) so that the watch of that directory, if
// any, tells it from the changes of others: a stamp that moved since the watch last saw it was
// moved by someone else. The changes of the watched directory run one at a time.
template <class Change>
auto own_change(const std::filesystem::path& dir, Change&& change) {
    std::unique_lock lock(watch_mutex);
    if (!watched || watched->dir != dir) {
        lock.unlock();
        return change();
    }
    if (dir_stamp(dir) != watched->last) watched->clean = false;
    auto result = change();
    watched->last = dir_stamp(dir);
    return result;
}

}  // namespace

BodyDirWatch::BodyDirWatch(std::string_view key, std::string_view folder) {
    auto dir = confined_folder_body_dir(key, folder);
    std::lock_guard lock(watch_mutex);
    if (!dir) {
        watched.reset();
        return;
    }
    const int64_t stamp = dir_stamp(*dir);
    watched = WatchedDir{*dir, stamp, stamp != 0};
}

BodyDirWatch::~BodyDirWatch() {
    std::lock_guard lock(watch_mutex);
    watched.reset();
}

int64_t BodyDirWatch::stamp() const {
    std::lock_guard lock(watch_mutex);
    if (!watched || !watched->clean) return 0;
    const int64_t now = dir_stamp(watched->dir);
    return now == watched->last ? now : 0;
}

bool body_file_present(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

int64_t body_dir_stamp(std::string_view key, std::string_view folder) {
    auto dir = confined_folder_body_dir(key, folder);
    return dir ? dir_stamp(*dir) : 0;
}

std::vector<uint32_t> present_body_files(std::string_view key, std::string_view folder, std::vector<uint32_t> uids) {
    auto dir = confined_folder_body_dir(key, folder);
    if (!dir) return {};
    base::UniqueFd dir_fd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return {};
    keep_bodies(dir_fd.get(), uids);
    return uids;
}

std::vector<uint32_t> listed_body_files(const std::filesystem::path& dir) {
    return scan_body_dir(dir, nullptr).value_or(std::vector<uint32_t>{});
}

std::optional<std::filesystem::path> confined_folder_body_dir(std::string_view key, std::string_view folder) {
    auto messages = account_messages_dir(key);
    auto dir = folder_body_dir(key, folder);
    std::string name = dir.filename().string();
    if (!is_safe_path_component(name) || dir.parent_path() != messages) return std::nullopt;
    return dir;
}

std::optional<std::string> read_cached_body(std::string_view key, std::string_view folder, uint32_t uid) {
    auto dir = confined_folder_body_dir(key, folder);
    if (!dir) {
        log_miss(key, folder, uid);
        return std::nullopt;
    }
    auto path = *dir / (std::to_string(uid) + ".eml");
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        log_miss(key, folder, uid);
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    auto read = base::read_all(fd.get(), bytes);
    const int read_errno = read ? 0 : read.error();
    if (read_errno != 0) {
        if (platform::debug_log_enabled())
            platform::debug_log(kCategory, fmt::format("READ_ERROR: UID {} for account '{}', folder '{}' -> {} ({})", uid,
                                                    key, folder, path.string(), base::errno_text(read_errno)));
        return std::nullopt;
    }
    if (bytes.empty()) {  // truncated since fstat
        log_miss(key, folder, uid);
        return std::nullopt;
    }
    if (platform::debug_log_enabled())
        platform::debug_log(kCategory, fmt::format("HIT: UID {} for account '{}', folder '{}' -> {} ({} bytes)", uid, key,
                                                folder, path.string(), bytes.size()));
    return bytes;
}

BodyDirectory::BodyDirectory(std::string_view key, std::string_view folder, DiskRoom* room)
    : key_(key), folder_(folder), room_(room) {}

Status BodyDirectory::prepare() {
    if (!dir_) {
        dir_ = confined_folder_body_dir(key_, folder_);
        if (!dir_) return make_error(fmt::format("Refusing to store message outside the cache: folder '{}'", folder_));
    }
    if (auto made = own_change(*dir_, [&] { return base::create_private_directories(*dir_); }); !made)
        return make_error(fmt::format("Failed to create message cache directory {}: {}", dir_->string(),
                                      base::errno_text(made.error())),
                          base::write_error_kind(made.error()));
    ready_ = true;
    return {};
}

Status BodyDirectory::write(uint32_t uid, std::string_view message) {
    if (room_ != nullptr && !room_->take(message.size()))
        return make_error(bodies_do_not_fit_text(room_->free_when_exhausted()), ErrorKind::DiskFull);
    if (!ready_) {
        if (auto prepared = prepare(); !prepared) return prepared;
    }
    auto final_path = *dir_ / (std::to_string(uid) + ".eml");
    if (auto done = write_unnamed(final_path, message)) {
        if (*done && platform::debug_log_enabled())
            platform::debug_log(kCategory, fmt::format("SAVED: UID {} for account '{}', folder '{}' -> {} ({} bytes)", uid,
                                                    key_, folder_, final_path.string(), message.size()));
        return std::move(*done);
    }
    // The server can always send the message again, so the file is not flushed to disk; the
    // rename still means a reader sees the whole body or none.
    auto replace = [&] { return own_change(*dir_, [&] { return base::replace_file(final_path, message, {0600, false}); }); };
    auto written = replace();
    if (!written && !written.error().at_rename && written.error().code == ENOENT) {
        // The directory went away since it was made (a purge meanwhile): make it again, once.
        if (auto prepared = prepare(); !prepared) return prepared;
        written = replace();
    }
    if (!written) {
        const base::FileWriteError& failure = written.error();
        if (failure.at_rename)
            return make_error(fmt::format("Failed to atomically rename message cache file to {}: {}",
                                          final_path.string(), base::errno_text(failure.code)),
                              base::write_error_kind(failure.code));
        return make_error(fmt::format("Failed to write temporary message file {}: {}",
                                      (failure.temp.empty() ? final_path : failure.temp).string(),
                                      base::errno_text(failure.code)),
                          base::write_error_kind(failure.code));
    }
    if (platform::debug_log_enabled())
        platform::debug_log(kCategory, fmt::format("SAVED: UID {} for account '{}', folder '{}' -> {} ({} bytes)", uid,
                                                key_, folder_, final_path.string(), message.size()));
    return {};
}

std::optional<Status> BodyDirectory::write_unnamed(const std::filesystem::path& final_path, std::string_view message) {
    // A new body in a large folder directory: creating a temporary name and renaming it costs two
    // more lookups and changes of the directory than linking an unnamed file once it is complete.
    // Readers still see the whole body or none, and a killed write leaves nothing behind.
    if (!unnamed_files_) return std::nullopt;
    base::UniqueFd fd(::open(dir_->c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd && errno == ENOENT) {
        // The directory went away since it was made (a purge meanwhile): make it again, once.
        if (auto prepared = prepare(); !prepared) return prepared;
        fd = base::UniqueFd(::open(dir_->c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    }
    if (!fd) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) unnamed_files_ = false;
        return std::nullopt;  // the named temporary file reports any other failure
    }
    if (auto written = base::write_all(fd.get(), message); !written)
        return make_error(fmt::format("Failed to write temporary message file {}: {}", final_path.string(),
                                      base::errno_text(written.error())),
                          base::write_error_kind(written.error()));
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    const int error = own_change(*dir_, [&] {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, final_path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
    if (error == 0) {
        if (auto closed = fd.close(); !closed)
            return make_error(fmt::format("Failed to write temporary message file {}: {}", final_path.string(),
                                          base::errno_text(closed.error())),
                              base::write_error_kind(closed.error()));
        return Status{};
    }
    if (error == EEXIST) return std::nullopt;  // replacing a body: temporary name and rename
    if (error == ENOENT && ::access("/proc/self/fd", X_OK) != 0) {  // no /proc: named files from now on
        unnamed_files_ = false;
        return std::nullopt;
    }
    return make_error(fmt::format("Failed to atomically rename message cache file to {}: {}", final_path.string(),
                                  base::errno_text(error)),
                      base::write_error_kind(error));
}

Status write_cached_body(std::string_view key, std::string_view folder, uint32_t uid, std::string_view message) {
    return BodyDirectory(key, folder).write(uid, message);
}

AccountBodyFiles AccountBodyFiles::scan(std::string_view key) {
    AccountBodyFiles found{std::string(key)};
    const auto messages = account_messages_dir(key);
    DIR* stream = ::opendir(messages.c_str());
    if (stream == nullptr) {
        found.read_ = errno == ENOENT;  // no folder has bodies yet
        return found;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        const auto dir = messages / entry->d_name;
        if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (auto uids = scan_body_dir(dir, &found.removed_)) found.listed_.emplace(name, std::move(*uids));
        else found.unusable_.emplace(name);
    }
    ::closedir(stream);
    found.read_ = true;
    if (found.removed_ > 0 && platform::debug_log_enabled())
        platform::debug_log(kCategory, fmt::format("removed {} temporary file(s) of interrupted writes for account '{}'",
                                                found.removed_, key));
    return found;
}

std::optional<std::string> AccountBodyFiles::dir_name(std::string_view folder) const {
    auto dir = confined_folder_body_dir(key_, folder);
    if (!dir) return std::nullopt;
    return dir->filename().string();
}

std::optional<std::vector<uint32_t>> AccountBodyFiles::take(std::string_view folder) {
    auto name = dir_name(folder);
    if (!read_ || !name || unusable_.count(*name) != 0) return std::nullopt;
    unusable_.insert(*name);
    auto found = listed_.find(*name);
    if (found == listed_.end()) return std::vector<uint32_t>{};
    std::vector<uint32_t> uids = std::move(found->second);
    listed_.erase(found);
    return uids;
}

void AccountBodyFiles::forget(std::string_view folder) {
    auto name = dir_name(folder);
    if (!name) return;
    listed_.erase(*name);
    unusable_.insert(*name);
}

void delete_cached_body(std::string_view key, std::string_view folder, uint32_t uid) {
    auto dir = confined_folder_body_dir(key, folder);
    if (!dir) return;
    auto path = *dir / (std::to_string(uid) + ".eml");
    (void)own_change(*dir, [&] { return ::unlink(path.c_str()); });
}

}  // namespace qel::cache
