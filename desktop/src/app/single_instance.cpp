#include "app/single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/errno_text.hpp"
#include "base/file_write.hpp"

namespace nuvra::app {
namespace {

namespace fs = std::filesystem;
using qel::base::errno_text;
using qel::base::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::size_t max_startup_id = 200;
constexpr std::string_view request_word = "present";
// How long one running window gets to answer a request.
constexpr auto answer_wait = std::chrono::seconds(5);

// The address of the socket `name` in the directory open as `dir_fd`: its path when that fits a
// socket address, else the same file reached through /proc/self/fd (a profile under a long
// path is as good as any).
bool socket_address(const fs::path& dir, int dir_fd, const char* name, sockaddr_un& address) {
    std::string path = (dir / name).string();
    if (path.size() >= sizeof(address.sun_path)) path = fmt::format("/proc/self/fd/{}/{}", dir_fd, name);
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The exclusive lock of the profile, or nothing when another start holds it. A lock taken on a
// file that was replaced or removed meanwhile guards nothing: the file the path names now is
// tried again.
Result<std::optional<UniqueFd>> try_lock(int dir_fd, const fs::path& dir) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd fd(::openat(dir_fd, instance_lock_name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            return make_error(fmt::format("cannot open the lock file {}: {}", (dir / instance_lock_name).string(),
                                          errno_text(errno)));
        }
        int rc;
        do {
            rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
            return make_error(fmt::format("cannot lock {}: {}", (dir / instance_lock_name).string(), errno_text(errno)));
        }
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) == 0 && ::fstatat(dir_fd, instance_lock_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return std::optional<UniqueFd>(std::move(fd));
    }
    return std::optional<UniqueFd>();
}

// Where the socket of a profile goes: a directory (open as O_PATH), its path and the file name.
struct SocketPlace {
    UniqueFd dir;
    fs::path path;
    std::string name;
};

// A directory that is this user's and that nobody else can enter or change.
bool private_directory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The socket's place in the runtime directory: com.nuvra.desktop there (made 0700), the socket
// named after the profile directory's device and inode, so that two profiles never share one.
// Nothing when the runtime directory, or that subdirectory, is not private to this user: the
// profile directory then takes the socket.
std::optional<SocketPlace> runtime_place(const fs::path& runtime, int profile_fd) {
    if (!runtime.is_absolute()) return std::nullopt;
    UniqueFd base(::open(runtime.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base || !private_directory(base.get())) return std::nullopt;
    if (::mkdirat(base.get(), runtime_subdirectory, 0700) != 0 && errno != EEXIST) return std::nullopt;
    UniqueFd dir(::openat(base.get(), runtime_subdirectory, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat profile {};
    if (!dir || !private_directory(dir.get()) || ::fstat(profile_fd, &profile) != 0) return std::nullopt;
    return SocketPlace{std::move(dir), runtime / runtime_subdirectory,
                       fmt::format("instance-{:x}-{:x}.sock", static_cast<unsigned long long>(profile.st_dev),
                                   static_cast<unsigned long long>(profile.st_ino))};
}

// Listens for later starts. A socket file left by a program that ended without removing it is
// replaced: whoever holds the lock owns the name.
Result<UniqueFd> listen_for_starts(const SocketPlace& place) {
    sockaddr_un address{};
    if (!socket_address(place.path, place.dir.get(), place.name.c_str(), address))
        return make_error(fmt::format("the path of {} is too long for a socket", place.path.string()));
    (void)::unlinkat(place.dir.get(), place.name.c_str(), 0);
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return make_error(fmt::format("cannot make a socket: {}", errno_text(errno)));
    // Only this user may connect (the directory is 0700 as well).
    const mode_t mask = ::umask(0177);
    const int bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bind_error = errno;
    ::umask(mask);
    if (bound != 0 || ::listen(socket.get(), 8) != 0) {
        return make_error(fmt::format("cannot listen on {}: {}", (place.path / place.name).string(),
                                      errno_text(bound != 0 ? bind_error : errno)));
    }
    return socket;
}

// The lock file names the socket for later starts: one line, its path.
void record_socket_path(int lock_fd, const SocketPlace& place) {
    const std::string line = (place.path / place.name).string() + "\n";
    if (::ftruncate(lock_fd, 0) != 0) return;
    (void)::pwrite(lock_fd, line.data(), line.size(), 0);
}

// The socket the running window named in the lock file; the profile directory's own socket
// when the file names none (a window that is still starting has not written it yet).
SocketPlace recorded_socket(int dir_fd, const fs::path& dir) {
    std::string text;
    if (UniqueFd file(::openat(dir_fd, instance_lock_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW)); file) {
        char buffer[4096];
        const ssize_t n = ::read(file.get(), buffer, sizeof(buffer));
        if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = text.find('\n');
    const fs::path named = end == std::string::npos ? fs::path() : fs::path(text.substr(0, end));
    if (named.is_absolute() && named.has_filename() && text.find('\0') == std::string::npos) {
        UniqueFd parent(::open(named.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (parent) return SocketPlace{std::move(parent), named.parent_path(), named.filename().string()};
    }
    return SocketPlace{UniqueFd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)), dir, instance_socket_name};
}

enum class Answer { Presented, Closing, None };

// Asks the window that holds the profile to come to the front; waits for its answer until
// `deadline`, at most `answer_wait`.
Answer ask_to_present(const SocketPlace& place, std::string_view startup_id, Clock::time_point deadline) {
    sockaddr_un address{};
    if (!place.dir || !socket_address(place.path, place.dir.get(), place.name.c_str(), address)) return Answer::None;
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return Answer::None;
    const std::string request = present_request(startup_id);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Answer::None;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    deadline = std::min(deadline, Clock::now() + answer_wait);
    while (answer.find('\n') == std::string::npos && answer.size() < 64) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Answer::None;
        pollfd p{socket.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return Answer::None;
        char buffer[64];
        const ssize_t n = ::read(socket.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (answer == presented_answer) return Answer::Presented;
    if (answer == closing_answer) return Answer::Closing;
    return Answer::None;
}

}  // namespace

std::optional<fs::path> runtime_directory() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || *dir != '/') return std::nullopt;
    return fs::path(dir);
}

PrimaryInstance::PrimaryInstance(UniqueFd socket_directory, std::string socket_name, UniqueFd lock, UniqueFd listener)
    : socket_directory_(std::move(socket_directory)),
      socket_name_(std::move(socket_name)),
      lock_(std::move(lock)),
      listener_(std::move(listener)) {}

PrimaryInstance::~PrimaryInstance() {
    // The name goes before the lock is given up, so the next holder never meets a stale one.
    if (socket_directory_) (void)::unlinkat(socket_directory_.get(), socket_name_.c_str(), 0);
    if (lock_) (void)::ftruncate(lock_.get(), 0);
}

std::string present_request(std::string_view startup_id) {
    std::string id;
    for (char c : startup_id) {
        if (c > ' ' && c < 0x7F && id.size() < max_startup_id) id += c;
    }
    return fmt::format("{} {}\n", request_word, id);
}

std::optional<std::string> read_present_request(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.starts_with(request_word)) return std::nullopt;
    line.remove_prefix(request_word.size());
    if (line.empty()) return std::string();
    if (line.front() != ' ') return std::nullopt;
    line.remove_prefix(1);
    if (line.size() > max_startup_id) return std::nullopt;
    for (char c : line)
        if (c <= ' ' || c >= 0x7F) return std::nullopt;
    return std::string(line);
}

Result<InstanceClaim> claim_profile(const fs::path& dir, std::string_view startup_id, std::chrono::milliseconds patience,
                                    const std::optional<fs::path>& runtime_dir) {
    if (auto made = qel::base::create_private_directories(dir); !made)
        return make_error(fmt::format("cannot create the directory {}: {}", dir.string(), errno_text(made.error())));
    UniqueFd directory(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return make_error(fmt::format("cannot open the directory {}: {}", dir.string(), errno_text(errno)));
    const auto deadline = Clock::now() + patience;
    for (;;) {
        auto lock = try_lock(directory.get(), dir);
        if (!lock) return make_error(lock.error());
        if (*lock) {
            std::optional<SocketPlace> place;
            if (runtime_dir) place = runtime_place(*runtime_dir, directory.get());
            if (place) {
                // A socket an earlier program left in the profile directory is no one's now.
                (void)::unlinkat(directory.get(), instance_socket_name, 0);
            } else {
                place = SocketPlace{std::move(directory), dir, instance_socket_name};
            }
            auto listener = listen_for_starts(*place);
            if (!listener) return make_error(listener.error());
            record_socket_path((*lock)->get(), *place);
            InstanceClaim claim;
            claim.primary.emplace(std::move(place->dir), std::move(place->name), std::move(**lock), std::move(*listener));
            return claim;
        }
        // The window of this profile is running (or is still starting, or is ending).
        if (ask_to_present(recorded_socket(directory.get(), dir), startup_id, deadline) == Answer::Presented)
            return InstanceClaim{};
        if (Clock::now() >= deadline) {
            return make_error(fmt::format("Nuvra is already running with the profile in {}, but its window does not answer",
                                          dir.string()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace nuvra::app
