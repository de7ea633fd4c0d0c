#include "qel_cli/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "qel_cli/text.hpp"

extern char** environ;

namespace nuvra::qel_cli {
namespace {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end, write_end;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The child's standard input when data is handed over: a socket pair, so writing to a child that
// has already quit gives EPIPE through MSG_NOSIGNAL instead of killing us with SIGPIPE.
Result<Pipe> make_stdin_channel() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return make_error(os_error_text(errno));
    ::shutdown(fds[0], SHUT_WR);
    ::shutdown(fds[1], SHUT_RD);
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

enum class StdinMode { Empty, Data, Inherit };

struct Spawned {
    pid_t pid = -1;
};

Result<Spawned> spawn(const ChildCommand& command, StdinMode stdin_mode, int stdin_fd, int stdout_fd, int stderr_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_mode == StdinMode::Empty) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else if (stdin_mode == StdinMode::Data) {
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);

    // The child starts with default signal handling, whatever the desktop program ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    if (command.program.empty()) {
        rc = ENOENT;
    } else {
        rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return make_error(os_error_text(rc));
    return Spawned{pid};
}

Result<int> wait_for(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0) break;
        if (errno != EINTR) return make_error(os_error_text(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

Result<CapturedOutput> run_captured(const ChildCommand& command) {
    auto out = make_pipe();
    if (!out) return make_error(out.error());
    auto err = make_pipe();
    if (!err) return make_error(err.error());
    Pipe in;
    const StdinMode mode = command.stdin_data ? StdinMode::Data : StdinMode::Empty;
    if (mode == StdinMode::Data) {
        auto channel = make_stdin_channel();
        if (!channel) return make_error(channel.error());
        in = std::move(*channel);
    }
    auto child = spawn(command, mode, in.read_end.get(), out->write_end.get(), err->write_end.get());
    in.read_end.reset();
    out->write_end.reset();
    err->write_end.reset();
    if (!child) return make_error(child.error());

    CapturedOutput result;
    std::string_view pending;
    if (mode == StdinMode::Data) {
        pending = *command.stdin_data;
        set_nonblocking(in.write_end.get());
        if (pending.empty()) in.write_end.reset();
    }
    set_nonblocking(out->read_end.get());
    set_nonblocking(err->read_end.get());

    char buffer[16384];
    while (out->read_end.get() >= 0 || err->read_end.get() >= 0 || in.write_end.get() >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        Fd* owners[3];
        auto add = [&](Fd& fd, short events) {
            if (fd.get() < 0) return;
            fds[n] = pollfd{fd.get(), events, 0};
            owners[n++] = &fd;
        };
        add(out->read_end, POLLIN);
        add(err->read_end, POLLIN);
        add(in.write_end, POLLOUT);
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (fds[k].revents == 0) continue;
            Fd& fd = *owners[k];
            if (&fd == &in.write_end) {
                const ssize_t w = ::send(fd.get(), pending.data(), pending.size(), MSG_NOSIGNAL);
                if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) fd.reset();
                continue;
            }
            std::string& sink = &fd == &out->read_end ? result.stdout_bytes : result.stderr_bytes;
            const ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
            if (r > 0) {
                sink.append(buffer, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                fd.reset();
            }
        }
    }
    auto code = wait_for(child->pid);
    if (!code) return make_error(code.error());
    result.exit_code = *code;
    return result;
}

struct StreamingChild::State {
    pid_t pid = -1;
    Fd stdout_fd;
    std::string buffer;  // read from standard output, not yet handed out as lines
    bool at_end = false;
    std::future<std::string> stderr_text;
    bool waited = false;
};

Result<std::unique_ptr<StreamingChild>> StreamingChild::start(const ChildCommand& command) {
    auto out = make_pipe();
    if (!out) return make_error(out.error());
    auto err = make_pipe();
    if (!err) return make_error(err.error());
    auto child = spawn(command, StdinMode::Inherit, -1, out->write_end.get(), err->write_end.get());
    out->write_end.reset();
    err->write_end.reset();
    if (!child) return make_error(child.error());

    std::unique_ptr<StreamingChild> self(new StreamingChild());
    self->state_ = std::make_unique<State>();
    self->state_->pid = child->pid;
    self->state_->stdout_fd = std::move(out->read_end);
    // Standard error is drained from the start, so the child never blocks on a full pipe
    // while we wait for its standard output.
    auto task = std::packaged_task<std::string(Fd)>([](Fd fd) {
        std::string text;
        char buf[4096];
        for (;;) {
            const ssize_t r = ::read(fd.get(), buf, sizeof buf);
            if (r > 0) {
                text.append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                break;
            }
        }
        return text;
    });
    self->state_->stderr_text = task.get_future();
    try {
        std::thread(std::move(task), std::move(err->read_end)).detach();
    } catch (const std::system_error& e) {
        return make_error(e.what());
    }
    return self;
}

StreamingChild::~StreamingChild() {
    if (state_ && !state_->waited && state_->pid > 0) {
        // The child goes on alone; a detached reaper collects it so it leaves no zombie.
        const pid_t pid = state_->pid;
        try {
            std::thread([pid] { (void)wait_for(pid); }).detach();
        } catch (const std::system_error&) {
        }
    }
}

StreamingChild::LineResult StreamingChild::read_line() {
    State& s = *state_;
    for (;;) {
        const auto lf = s.buffer.find('\n');
        if (lf != std::string::npos || (s.at_end && !s.buffer.empty())) {
            std::string line = s.buffer.substr(0, lf == std::string::npos ? s.buffer.size() : lf);
            s.buffer.erase(0, lf == std::string::npos ? s.buffer.size() : lf + 1);
            if (!is_valid_utf8(line)) return {LineStatus::Error, "stream did not contain valid UTF-8"};
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return {LineStatus::Line, std::move(line)};
        }
        if (s.at_end || s.stdout_fd.get() < 0) return {LineStatus::End, {}};
        char buf[8192];
        const ssize_t r = ::read(s.stdout_fd.get(), buf, sizeof buf);
        if (r > 0) {
            s.buffer.append(buf, static_cast<std::size_t>(r));
        } else if (r == 0) {
            s.at_end = true;
        } else if (errno != EINTR) {
            return {LineStatus::Error, os_error_text(errno)};
        }
    }
}

void StreamingChild::close_stdout() {
    state_->stdout_fd.reset();
    state_->buffer.clear();
    state_->at_end = true;
}

std::string StreamingChild::collect_stderr() {
    if (!state_->stderr_text.valid()) return {};
    std::string text = state_->stderr_text.get();
    if (!is_valid_utf8(text)) return {};
    return text;
}

Result<int> StreamingChild::wait() {
    if (state_->waited) return make_error("child already waited for");
    auto code = wait_for(state_->pid);
    state_->waited = true;
    return code;
}

std::optional<std::string> find_on_path(const std::string& name) {
    auto runnable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (runnable(name)) return name;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (runnable(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace nuvra::qel_cli
