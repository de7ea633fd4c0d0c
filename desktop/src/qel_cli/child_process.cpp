#include "qel_cli/child_process.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/errno_text.hpp"
#include "base/spawn.hpp"
#include "base/unique_fd.hpp"
#include "qel_cli/running_children.hpp"
#include "qel_cli/text.hpp"

namespace nuvra::qel_cli {
namespace {

using qel::base::os_error_text;
using qel::base::UniqueFd;

std::vector<std::string> argument_vector(const ChildCommand& command) {
    std::vector<std::string> argv;
    argv.reserve(command.args.size() + 1);
    argv.push_back(command.program);
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    return argv;
}

// What a run that would start while the program closes gets instead.
constexpr const char* closing_text = "Nuvra is closing";

// The exit code, or -1 when a signal ended the child.
int exit_code_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

Result<int> wait_for(pid_t pid) {
    auto status = qel::base::wait_for_exit(pid);
    if (!status) return make_error(os_error_text(status.error()));
    return exit_code_of(*status);
}

}  // namespace

Result<CapturedOutput> run_captured(const ChildCommand& command) {
    if (running_children().closing()) return make_error(closing_text);
    qel::base::SpawnRequest request{argument_vector(command), std::nullopt, qel::base::ChildStream::null()};
    std::optional<std::string_view> input;
    if (command.stdin_data) input = *command.stdin_data;
    // Registered while it runs, so that closing the program can end it; reaped before this returns.
    RunningChildren::Registration registration;
    auto run = qel::base::run_captured(std::move(request), input,
                                       [&](pid_t pid) { registration = running_children().add(pid); });
    if (!run) return make_error(os_error_text(run.error()));
    return CapturedOutput{std::move(run->stdout_bytes), std::move(run->stderr_bytes), exit_code_of(run->wait_status)};
}

struct StreamingChild::State {
    pid_t pid = -1;
    RunningChildren::Registration registration;
    UniqueFd stdout_fd;
    UniqueFd stderr_fd;
    std::string buffer;       // read from standard output, not yet handed out as lines
    std::string stderr_text;  // all of standard error read so far
    bool at_end = false;
    bool stderr_collected = false;
    bool waited = false;

    // Waits until standard output or standard error has something and reads it. Standard error
    // is read whenever it has data, so the child never blocks on a full pipe while we wait for
    // its standard output. 0, or the errno of a failed wait or a failed read of standard output
    // (a failed read of standard error ends its text where it stopped).
    int read_some() {
        pollfd fds[2];
        nfds_t count = 0;
        const bool want_out = stdout_fd && !at_end;
        if (want_out) fds[count++] = pollfd{stdout_fd.get(), POLLIN, 0};
        if (stderr_fd) fds[count++] = pollfd{stderr_fd.get(), POLLIN, 0};
        if (count == 0) return 0;
        if (::poll(fds, count, -1) < 0) return errno == EINTR ? 0 : errno;
        char buf[8192];
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            const bool out = want_out && k == 0;
            const ssize_t r = ::read(fds[k].fd, buf, sizeof buf);
            if (r > 0) {
                (out ? buffer : stderr_text).append(buf, static_cast<std::size_t>(r));
            } else if (r < 0 && errno == EINTR) {
                continue;
            } else if (!out) {
                stderr_fd.reset();
            } else if (r == 0) {
                at_end = true;
            } else {
                return errno;
            }
        }
        return 0;
    }

    // Reads standard error to its end (standard output meanwhile into the buffer). Should the
    // reading fail, standard output is given up first, then standard error.
    void drain_stderr() {
        while (stderr_fd) {
            if (read_some() == 0) continue;
            if (stdout_fd && !at_end) {
                stdout_fd.reset();
                at_end = true;
            } else {
                stderr_fd.reset();
            }
        }
    }
};

Result<std::unique_ptr<StreamingChild>> StreamingChild::start(const ChildCommand& command) {
    if (running_children().closing()) return make_error(closing_text);
    auto out = qel::base::make_pipe();
    if (!out) return make_error(os_error_text(out.error()));
    auto err = qel::base::make_pipe();
    if (!err) return make_error(os_error_text(err.error()));
    auto child = qel::base::spawn({argument_vector(command), std::nullopt, qel::base::ChildStream::inherit(),
                                   qel::base::ChildStream::from(out->write_end.get()),
                                   qel::base::ChildStream::from(err->write_end.get())});
    out->write_end.reset();
    err->write_end.reset();
    if (!child) return make_error(os_error_text(child.error()));

    std::unique_ptr<StreamingChild> self(new StreamingChild());
    self->state_ = std::make_unique<State>();
    self->state_->pid = *child;
    self->state_->registration = running_children().add(*child);
    self->state_->stdout_fd = std::move(out->read_end);
    self->state_->stderr_fd = std::move(err->read_end);
    return self;
}

StreamingChild::~StreamingChild() {
    // Nobody waits for the child any more: it is ended and reaped now, never left running alone.
    if (state_ && !state_->waited && state_->pid > 0) {
        state_->stdout_fd.reset();
        state_->stderr_fd.reset();
        end_and_reap(state_->pid, stop_grace);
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
        if (s.at_end || !s.stdout_fd) return {LineStatus::End, {}};
        if (const int error = s.read_some(); error != 0) return {LineStatus::Error, os_error_text(error)};
    }
}

void StreamingChild::close_stdout() {
    state_->stdout_fd.reset();
    state_->buffer.clear();
    state_->at_end = true;
}

std::string StreamingChild::collect_stderr() {
    State& s = *state_;
    if (s.stderr_collected) return {};
    s.drain_stderr();
    s.stderr_collected = true;
    if (!is_valid_utf8(s.stderr_text)) return {};
    return std::move(s.stderr_text);
}

Result<int> StreamingChild::wait() {
    State& s = *state_;
    if (s.waited) return make_error("child already waited for");
    // Standard error is still drained while the child ends; what it says stays for collect_stderr.
    s.drain_stderr();
    auto code = wait_for(s.pid);
    s.waited = true;
    s.registration = {};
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
        const std::string_view dir = rest.substr(0, colon);
        const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
        if (runnable(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace nuvra::qel_cli
