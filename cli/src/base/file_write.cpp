#include "base/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace qel::base {

namespace fs = std::filesystem;

namespace {

fs::path directory_of(const fs::path& path) {
    fs::path dir = path.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// A name nobody else uses: hidden, beside the target, unique per process and call. The target's
// name is shortened so that the temporary name stays within the file-name limit.
fs::path temporary_name(const fs::path& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = path.filename().string().substr(0, 100);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%x.%llx.%u.tmp", static_cast<int>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned long long>(ticks), attempt);
    return directory_of(path) / ("." + name + suffix);
}

struct TempFile {
    fs::path path;
    UniqueFd fd;
};

Result<TempFile, int> open_temporary(const fs::path& path, mode_t mode) {
    for (unsigned attempt = 0;; ++attempt) {
        fs::path temp = temporary_name(path, attempt);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return TempFile{std::move(temp), UniqueFd(fd)};
        if (errno != EEXIST || attempt >= 16) return make_failure(errno);
    }
}

SysStatus write_and_close(UniqueFd& fd, std::string_view bytes, bool sync) {
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (sync && ::fsync(fd.get()) != 0) return make_failure(errno);
    return fd.close();
}

// Makes a rename or link in the directory durable. A failure here is not reported: the new
// name is in place and nothing that was safe before is lost.
void sync_directory(const fs::path& path) {
    UniqueFd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
}

// The temporary file is removed on every path out of a write.
struct RemoveOnExit {
    const fs::path& path;
    ~RemoveOnExit() { (void)::unlink(path.c_str()); }
};

}  // namespace

FileWriteStatus replace_file(const fs::path& path, std::string_view bytes, FileWriteOptions options) {
    auto temp = open_temporary(path, options.mode);
    if (!temp) return FileWriteError{temp.error(), false, {}};
    if (auto written = write_and_close(temp->fd, bytes, options.sync); !written) {
        (void)::unlink(temp->path.c_str());
        return FileWriteError{written.error(), false, temp->path};
    }
    if (::rename(temp->path.c_str(), path.c_str()) != 0) {
        const int error = errno;
        (void)::unlink(temp->path.c_str());
        return FileWriteError{error, true, temp->path};
    }
    if (options.sync) sync_directory(path);
    return {};
}

FileWriteStatus create_file(const fs::path& path, std::string_view bytes, FileWriteOptions options) {
    auto temp = open_temporary(path, options.mode);
    if (!temp) return FileWriteError{temp.error(), false, {}};
    {
        RemoveOnExit remove{temp->path};
        if (auto written = write_and_close(temp->fd, bytes, options.sync); !written)
            return FileWriteError{written.error(), false, temp->path};
        // A hard link gives the complete file its name, and fails when the name is taken.
        if (::link(temp->path.c_str(), path.c_str()) == 0) {
            if (options.sync) sync_directory(path);
            return {};
        }
        if (errno == EEXIST) return FileWriteError{EEXIST, true, temp->path};
    }
    // A file system without hard links: create the name exclusively and write it there; a
    // partly written file is removed.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
    if (!fd) return FileWriteError{errno, false, {}};
    if (auto written = write_and_close(fd, bytes, options.sync); !written) {
        (void)::unlink(path.c_str());
        return FileWriteError{written.error(), false, {}};
    }
    if (options.sync) sync_directory(path);
    return {};
}

SysStatus create_private_directories(const fs::path& dir) {
    fs::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        if (part.empty() || part == "/") continue;
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        const int error = errno;
        struct stat info {};
        if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return make_failure(error == EEXIST ? ENOTDIR : error);
    }
    return {};
}

}  // namespace qel::base
