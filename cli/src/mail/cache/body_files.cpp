#include "mail/cache/body_files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "mail/cache/paths.hpp"
#include "utils/debug_log.hpp"

namespace qel::cache {
namespace {

constexpr const char* kCategory = "cache:body";

void log_miss(std::string_view key, std::string_view folder, uint32_t uid) {
    if (utils::debug_log_enabled())
        utils::debug_log(kCategory,
                         fmt::format("MISS: UID {} for account '{}', folder '{}' not found in cache", uid, key, folder));
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(strerror(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

bool body_file_present(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        if (fd >= 0) ::close(fd);
        log_miss(key, folder, uid);
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    int read_errno = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            read_errno = errno;
            break;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (read_errno != 0) {
        if (utils::debug_log_enabled())
            utils::debug_log(kCategory, fmt::format("READ_ERROR: UID {} for account '{}', folder '{}' -> {} ({})", uid,
                                                    key, folder, path.string(), strerror(read_errno)));
        return std::nullopt;
    }
    if (bytes.empty()) {  // truncated since fstat
        log_miss(key, folder, uid);
        return std::nullopt;
    }
    if (utils::debug_log_enabled())
        utils::debug_log(kCategory, fmt::format("HIT: UID {} for account '{}', folder '{}' -> {} ({} bytes)", uid, key,
                                                folder, path.string(), bytes.size()));
    return bytes;
}

BodyDirectory::BodyDirectory(std::string_view key, std::string_view folder) : key_(key), folder_(folder) {}

Status BodyDirectory::prepare() {
    if (!dir_) {
        dir_ = confined_folder_body_dir(key_, folder_);
        if (!dir_) return make_error(fmt::format("Refusing to store message outside the cache: folder '{}'", folder_));
    }
    if (auto made = make_private_dirs(*dir_); !made)
        return make_error(fmt::format("Failed to create message cache directory {}: {}", dir_->string(), made.error()));
    ready_ = true;
    return {};
}

Status BodyDirectory::write(uint32_t uid, std::string_view message) {
    if (!ready_) {
        if (auto prepared = prepare(); !prepared) return prepared;
    }
    auto final_path = *dir_ / (std::to_string(uid) + ".eml");
    auto temp_path = *dir_ / fmt::format("{}.eml.tmp.{}", uid, ::getpid());

    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == ENOENT) {
        // The directory went away since it was made (a purge meanwhile): make it again, once.
        if (auto prepared = prepare(); !prepared) return prepared;
        fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    Status written = fd < 0 ? Status(make_error(strerror(errno))) : write_all(fd, message);
    if (fd >= 0 && ::close(fd) != 0 && written) written = make_error(strerror(errno));
    if (!written) {
        if (fd >= 0) ::unlink(temp_path.c_str());  // a partial temporary file is of no use
        return make_error(
            fmt::format("Failed to write temporary message file {}: {}", temp_path.string(), written.error()));
    }
    if (::rename(temp_path.c_str(), final_path.c_str()) != 0)
        return make_error(fmt::format("Failed to atomically rename message cache file to {}: {}", final_path.string(),
                                      strerror(errno)));
    if (utils::debug_log_enabled())
        utils::debug_log(kCategory, fmt::format("SAVED: UID {} for account '{}', folder '{}' -> {} ({} bytes)", uid,
                                                key_, folder_, final_path.string(), message.size()));
    return {};
}

Status write_cached_body(std::string_view key, std::string_view folder, uint32_t uid, std::string_view message) {
    return BodyDirectory(key, folder).write(uid, message);
}

void delete_cached_body(std::string_view key, std::string_view folder, uint32_t uid) {
    auto dir = confined_folder_body_dir(key, folder);
    if (!dir) return;
    auto path = *dir / (std::to_string(uid) + ".eml");
    (void)::unlink(path.c_str());
}

}  // namespace qel::cache
