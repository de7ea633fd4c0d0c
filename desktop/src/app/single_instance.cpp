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

// Listens for later starts. A socket file left by a program that ended without removing it is
// replaced: whoever holds the lock owns the name.
Result<UniqueFd> listen_for_starts(int dir_fd, const fs::path& dir) {
    sockaddr_un address{};
    if (!socket_address(dir, dir_fd, instance_socket_name, address))
        return make_error(fmt::format("the path of {} is too long for a socket", dir.string()));
    (void)::unlinkat(dir_fd, instance_socket_name, 0);
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return make_error(fmt::format("cannot make a socket: {}", errno_text(errno)));
    // Only this user may connect (the directory is 0700 as well).
    const mode_t mask = ::umask(0177);
    const int bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bind_error = errno;
    ::umask(mask);
    if (bound != 0 || ::listen(socket.get(), 8) != 0) {
        return make_error(fmt::format("cannot listen on {}: {}", (dir / instance_socket_name).string(),
                                      errno_text(bound != 0 ? bind_error : errno)));
    }
    return socket;
}

enum class Answer { Presented, Closing, None };

// Asks the window that holds the profile to come to the front; waits for its answer until
// `deadline`, at most `answer_wait`.
Answer ask_to_present(int dir_fd, const fs::path& dir, std::string_view startup_id, Clock::time_point deadline) {
    sockaddr_un address{};
    if (!socket_address(dir, dir_fd, instance_socket_name, address)) return Answer::None;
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

PrimaryInstance::PrimaryInstance(UniqueFd directory, UniqueFd lock, UniqueFd listener)
    : directory_(std::move(directory)), lock_(std::move(lock)), listener_(std::move(listener)) {}

PrimaryInstance::~PrimaryInstance() {
    // The name goes before the lock is given up, so the next holder never meets a stale one.
    if (directory_) (void)::unlinkat(directory_.get(), instance_socket_name, 0);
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

Result<InstanceClaim> claim_profile(const fs::path& dir, std::string_view startup_id,
                                    std::chrono::milliseconds patience) {
    if (auto made = qel::base::create_private_directories(dir); !made)
        return make_error(fmt::format("cannot create the directory {}: {}", dir.string(), errno_text(made.error())));
    UniqueFd directory(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return make_error(fmt::format("cannot open the directory {}: {}", dir.string(), errno_text(errno)));
    const auto deadline = Clock::now() + patience;
    for (;;) {
        auto lock = try_lock(directory.get(), dir);
        if (!lock) return make_error(lock.error());
        if (*lock) {
            auto listener = listen_for_starts(directory.get(), dir);
            if (!listener) return make_error(listener.error());
            InstanceClaim claim;
            claim.primary.emplace(std::move(directory), std::move(**lock), std::move(*listener));
            return claim;
        }
        // The window of this profile is running (or is still starting, or is ending).
        if (ask_to_present(directory.get(), dir, startup_id, deadline) == Answer::Presented) return InstanceClaim{};
        if (Clock::now() >= deadline) {
            return make_error(fmt::format("Nuvra is already running with the profile in {}, but its window does not answer",
                                          dir.string()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace nuvra::app
