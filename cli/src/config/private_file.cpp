#include "config/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/errno_text.hpp"
#include "base/file_write.hpp"

namespace qel::config {

namespace fs = std::filesystem;

namespace {

Error system_error(int error) { return make_error(base::errno_text(error)); }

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
    if (auto made = base::create_private_directories(dir); !made) return system_error(made.error());
    return {};
}

Status replace_file_contents(const fs::path& path, std::string_view content) {
    fs::path target = resolve_links(path);
    mode_t mode = 0600;
    struct stat existing{};
    if (::stat(target.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return system_error(EISDIR);
        mode = existing.st_mode & 0600;
    }
    // Earlier writes of this file that were killed before their rename left full copies (of the
    // configuration: with its encrypted passwords); the next write clears them away. Nothing
    // else in the directory is touched: it may be the user's home or a dotfiles folder.
    (void)base::remove_own_leftover_temporaries(target);
    if (auto written = base::replace_file(target, content, {mode, true}); !written) return system_error(written.error().code);
    return {};
}

Status create_new_private_file(const fs::path& path, std::string_view content, bool& already_exists) {
    auto written = base::create_file(path, content, {0600, true});
    already_exists = !written && written.error().code == EEXIST;
    if (!written) return system_error(written.error().code);
    return {};
}

}  // namespace qel::config
