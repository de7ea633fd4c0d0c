#include "qel_cli/child_process.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/errno_text.hpp"
#include "base/spawn.hpp"
#include "base/unique_fd.hpp"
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

// The exit code, or -1 when a signal ended the child.
int exit_code_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

Result<int> wait_for(pid_t pid) {
    auto status = qel::base::wait_for_exit(pid);
    if (!status) return make_error(os_error_text(status.error()));
    return exit_code_of(*status);
}

}  // namespace

Result<CapturedOutput> run_captured(const ChildCommand& command) {
    qel::base::SpawnRequest request{argument_vector(command), std::nullopt, qel::base::ChildStream::null()};
    std::optional<std::string_view> input;
    if (command.stdin_data) input = *command.stdin_data;
    auto run = qel::base::run_captured(std::move(request), input);
    if (!run) return make_error(os_error_text(run.error()));
    return CapturedOutput{std::move(run->stdout_bytes), std::move(run->stderr_bytes), exit_code_of(run->wait_status)};
}

struct StreamingChild::State {
    pid_t pid = -1;
    UniqueFd stdout_fd;
    std::string buffer;  // read from standard output, not yet handed out as lines
    bool at_end = false;
    std::future<std::string> stderr_text;
    bool waited = false;
};

Result<std::unique_ptr<StreamingChild>> StreamingChild::start(const ChildCommand& command) {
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
    self->state_->stdout_fd = std::move(out->read_end);
    // Standard error is drained from the start, so the child never blocks on a full pipe
    // while we wait for its standard output.
    auto task = std::packaged_task<std::string(UniqueFd)>([](UniqueFd fd) {
        std::string text;
        (void)qel::base::read_all(fd.get(), text);  // a read error ends the text where it stopped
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
