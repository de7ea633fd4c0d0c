#include "base/file_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace qel::base {

namespace fs = std::filesystem;

namespace {

fs::path directory_of(const fs::path& path) {
    fs::path dir = path.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// The target's name as its temporary names carry it: shortened so that the temporary name stays
// within the file-name limit.
std::string temporary_target_name(const fs::path& path) { return path.filename().string().substr(0, 100); }

// A name nobody else uses: hidden, beside the target, unique per process and call.
fs::path temporary_name(const fs::path& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = temporary_target_name(path);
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

namespace {

bool all_of(std::string_view text, bool (*accept)(char)) {
    if (text.empty()) return false;
    for (char c : text)
        if (!accept(c)) return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

std::optional<pid_t> parse_pid(std::string_view digits) {
    if (!all_of(digits, is_digit) || digits.size() > 9) return std::nullopt;
    pid_t pid = 0;
    for (char c : digits) pid = pid * 10 + (c - '0');
    if (pid <= 0) return std::nullopt;
    return pid;
}

// Splits off the last ".field" of `name`; false when there is no dot.
bool take_last_field(std::string_view& name, std::string_view& field) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    field = name.substr(dot + 1);
    name = name.substr(0, dot);
    return true;
}

// When `pid` started, in seconds since the epoch, rounded down (so never after the real start);
// none when it cannot be read.
std::optional<double> process_start_time(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat_file, line)) return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses: fields follow the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long ticks = 0;
    for (int index = 3; fields >> field; ++index) {  // field 3 is the state
        if (index == 22) {
            ticks = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    if (ticks == 0) return std::nullopt;
    std::ifstream proc_stat("/proc/stat");
    long long boot = -1;
    for (std::string entry; std::getline(proc_stat, entry);) {
        if (entry.rfind("btime ", 0) == 0) boot = std::atoll(entry.c_str() + 6);
    }
    const long hertz = ::sysconf(_SC_CLK_TCK);
    if (boot < 0 || hertz <= 0) return std::nullopt;
    return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(hertz);
}

constexpr time_t kUnnamedWriterGrace = 600;  // seconds

}  // namespace

std::optional<TemporaryName> parse_temporary_name(std::string_view name) {
    // ".<target>.<pid>.<counter hex>.<ticks hex>.<attempt>.tmp"
    if (name.size() > 1 && name.front() == '.') {
        std::string_view rest = name.substr(1);
        std::string_view tmp, attempt, ticks, counter, pid;
        if (take_last_field(rest, tmp) && tmp == "tmp" && take_last_field(rest, attempt) &&
            all_of(attempt, is_digit) && take_last_field(rest, ticks) && all_of(ticks, is_hex_digit) &&
            take_last_field(rest, counter) && all_of(counter, is_hex_digit) && take_last_field(rest, pid) &&
            !rest.empty()) {
            if (auto number = parse_pid(pid)) return TemporaryName{std::string(rest), *number, TemporaryForm::current};
        }
    }
    // "<target>.tmp.<pid>"
    if (size_t mark = name.rfind(".tmp."); mark != std::string_view::npos && mark > 0) {
        if (auto number = parse_pid(name.substr(mark + 5)))
            return TemporaryName{std::string(name.substr(0, mark)), *number, TemporaryForm::body};
    }
    // ".<target>.tmp-XXXXXX" (mkstemp's six characters)
    if (name.size() > 1 && name.front() == '.') {
        const size_t mark = name.rfind(".tmp-");
        if (mark != std::string_view::npos && mark > 1 && name.size() - (mark + 5) == 6)
            return TemporaryName{std::string(name.substr(1, mark - 1)), 0, TemporaryForm::no_process};
    }
    return std::nullopt;
}

bool temporary_writer_may_run(pid_t pid, const struct timespec& modified) {
    if (pid == 0) return ::time(nullptr) - modified.tv_sec < kUnnamedWriterGrace;
    if (pid == ::getpid()) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    auto started = process_start_time(pid);
    if (!started) return true;  // cannot tell: keep the file
    // File times come from a coarse clock and start times count in clock ticks: a file written in
    // a writer's first moments may look a little older than the writer. A second of slack keeps
    // those; a number taken over by a later process is still told apart from any real leftover.
    const double changed = static_cast<double>(modified.tv_sec) + static_cast<double>(modified.tv_nsec) / 1e9;
    return *started <= changed + 1.0;
}

std::optional<LeftoverFile> leftover_temporary(const fs::path& path) {
    auto name = parse_temporary_name(path.filename().native());
    if (!name) return std::nullopt;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (temporary_writer_may_run(name->pid, info.st_mtim)) return std::nullopt;
    return LeftoverFile{path, static_cast<uint64_t>(info.st_size)};
}

std::vector<LeftoverFile> find_leftover_temporaries(const fs::path& dir) {
    std::vector<LeftoverFile> found;
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return found;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        // Cheap name test first: a body folder holds thousands of files, few of them temporary.
        if (name.find("tmp") == std::string_view::npos) continue;
        if (auto leftover = leftover_temporary(dir / entry->d_name)) found.push_back(std::move(*leftover));
    }
    ::closedir(stream);
    return found;
}

std::vector<LeftoverFile> remove_leftover_temporaries(const fs::path& dir) {
    std::vector<LeftoverFile> removed;
    for (auto& leftover : find_leftover_temporaries(dir)) {
        if (::unlink(leftover.path.c_str()) == 0) removed.push_back(std::move(leftover));
    }
    return removed;
}

std::vector<LeftoverFile> remove_own_leftover_temporaries(const fs::path& target) {
    const std::string full = target.filename().string();
    const std::string shortened = temporary_target_name(target);
    std::vector<LeftoverFile> removed;
    DIR* stream = ::opendir(directory_of(target).c_str());
    if (stream == nullptr) return removed;
    while (const dirent* entry = ::readdir(stream)) {
        auto name = parse_temporary_name(entry->d_name);
        if (!name) continue;
        const bool own = (name->form == TemporaryForm::current && name->target == shortened) ||
                         (name->form == TemporaryForm::no_process && name->target == full);
        if (!own) continue;
        auto leftover = leftover_temporary(directory_of(target) / entry->d_name);
        if (leftover && ::unlink(leftover->path.c_str()) == 0) removed.push_back(std::move(*leftover));
    }
    ::closedir(stream);
    return removed;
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

bool rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: the name was free a moment ago, and a plain rename never
    // replaces a directory that holds anything.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace qel::base
