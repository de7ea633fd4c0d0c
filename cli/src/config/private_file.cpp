#include "config/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qel::config {

namespace fs = std::filesystem;

namespace {

Error system_error(int error) { return make_error(std::strerror(error)); }

bool write_all(int fd, std::string_view content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Follows symbolic links (at most 40, like the kernel) to the path that will really be written.
fs::path resolve_links(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0) + 256, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return path;
        target.resize(static_cast<size_t>(n));
        fs::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

}  // namespace

Status create_private_directories(const fs::path& dir) {
    if (dir.empty()) return {};
    fs::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        if (part.empty()) continue;
        struct stat info{};
        if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        if (::mkdir(prefix.c_str(), 0700) != 0) {
            int error = errno;
            if (error == EEXIST) {
                if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
                error = ENOTDIR;  // a file stands where a directory is needed
            }
            return system_error(error);
        }
    }
    return {};
}

Status replace_file_contents(const fs::path& path, std::string_view content) {
    fs::path target = resolve_links(path);
    fs::path dir = target.parent_path();
    mode_t mode = 0600;
    struct stat existing{};
    if (::stat(target.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return system_error(EISDIR);
        mode = existing.st_mode & 0600;
    }

    std::string temp = ((dir.empty() ? fs::path(".") : dir) / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return system_error(errno);
    bool ok = write_all(fd, content) && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return system_error(error);
    }
    // Make the rename itself durable; a failure here does not undo the write.
    int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

Status create_new_private_file(const fs::path& path, std::string_view content, bool& already_exists) {
    already_exists = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        int error = errno;
        already_exists = error == EEXIST;
        return system_error(error);
    }
    bool ok = write_all(fd, content) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(path.c_str());
        return system_error(error);
    }
    return {};
}

}  // namespace qel::config
