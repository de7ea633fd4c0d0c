/*
 * Starts child processes through posix_spawnp, captures what they print, and turns their end into
 * text. run_shell_command goes through run_process, which goes through run_captured; that one
 * calls spawn, then feeds and drains the child in a single poll loop, and reaps it with
 * wait_for_exit. Errors travel as errno numbers up to run_process, which turns them into text. A
 * child that starts and then fails is not an error here: its exit code or signal is part of the
 * result.
 */
#include "base/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/errno_text.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace qel::base {

namespace {

class SpawnSetup {
public:
    // Ignored signals and the blocked mask survive an exec, so without this a child started inside
    // an IgnoreInterruptsScope would ignore Ctrl-C too. Every signal goes back to its default
    // action and none stays blocked.
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        // The two sets above take effect only when their flags are named here.
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // dup2 onto the same number is fine here: glibc clears FD_CLOEXEC for it in the child.
    void route(const ChildStream& stream, int target, int open_flags) {
        // A stream of another kind adds no action, so the child keeps the parent's descriptor of
        // that number.
        if (stream.kind == ChildStream::Kind::Null) {
            posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", open_flags, 0);
        } else if (stream.kind == ChildStream::Kind::Fd) {
            posix_spawn_file_actions_adddup2(&actions_, stream.fd, target);
        }
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

// The pointers borrow from `texts`, which must stay alive and unchanged while they are used. The
// closing null is the end mark that exec expects, hence the extra slot.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
}

// The flag belongs to the open file description. It is set only on the parent's ends, so the child
// still sees ordinary blocking streams.
void set_nonblocking(int fd) { (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The child's standard input when bytes are handed over: a socket pair, so that writing to a
// child that has already quit gives EPIPE through MSG_NOSIGNAL instead of SIGPIPE.
Result<Pipe, int> make_input_channel() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return make_failure(errno);
    ::shutdown(fds[0], SHUT_WR);
    ::shutdown(fds[1], SHUT_RD);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

// Matches whole names only: "HOME" drops "HOME=/root" but keeps "HOMEPAGE=x". The size test comes
// first so that the index of '=' stays inside the entry.
std::vector<std::string> environment_without(const std::vector<std::string>& names) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto named = [&](const std::string& name) {
            return text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=';
        };
        if (std::none_of(names.begin(), names.end(), named)) environment.emplace_back(text);
    }
    return environment;
}

Result<pid_t, int> spawn(const SpawnRequest& request) {
    if (request.argv.empty()) return make_failure(EINVAL);
    if (request.argv.front().empty()) return make_failure(ENOENT);
    SpawnSetup setup;
    setup.route(request.in, STDIN_FILENO, O_RDONLY);
    setup.route(request.out, STDOUT_FILENO, O_WRONLY);
    setup.route(request.err, STDERR_FILENO, O_WRONLY);
    auto argv = pointers(request.argv);
    std::vector<char*> envp;
    if (request.environment) envp = pointers(*request.environment);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(),
                                  request.environment ? envp.data() : environ);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) return make_failure(rc);
    return pid;
}

// Gives the raw wait status, to be read with WIFEXITED and its relatives. A signal handled
// meanwhile only restarts the wait.
Result<int, int> wait_for_exit(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return make_failure(errno);
    }
}

// `input` is a view that is read until the child has taken it all, so its bytes must outlive the
// call. Without a value the child's standard input stays as the request set it; an empty value
// gives it an immediate end of file.
Result<CapturedRun, int> run_captured(SpawnRequest request, std::optional<std::string_view> input,
                                      const std::function<void(pid_t)>& started) {
    auto out = make_pipe();
    if (!out) return make_failure(out.error());
    auto err = make_pipe();
    if (!err) return make_failure(err.error());
    Pipe in;
    if (input) {
        auto channel = make_input_channel();
        if (!channel) return make_failure(channel.error());
        in = std::move(*channel);
        request.in = ChildStream::from(in.read_end.get());
    }
    request.out = ChildStream::from(out->write_end.get());
    request.err = ChildStream::from(err->write_end.get());
    auto child = spawn(request);
    // Our copies of the child's ends go at once: the reads below end when the child's do.
    in.read_end.reset();
    out->write_end.reset();
    err->write_end.reset();
    if (!child) return make_failure(child.error());
    if (started) started(*child);

    CapturedRun run;
    std::string_view pending = input.value_or(std::string_view());
    if (input) {
        set_nonblocking(in.write_end.get());
        if (pending.empty()) in.write_end.reset();
    }
    // With blocking descriptors, a large send could wait for a child that is itself waiting for
    // someone to empty its full output pipe, and neither would move.
    set_nonblocking(out->read_end.get());
    set_nonblocking(err->read_end.get());

    char buffer[16384];
    // An end that is finished is reset and drops out of the next poll; the loop is over when all
    // three are gone. A grandchild that inherited an output keeps it open, and the loop running,
    // after the child itself has exited.
    while (out->read_end || err->read_end || in.write_end) {
        pollfd fds[3];
        UniqueFd* owners[3];
        nfds_t count = 0;
        auto add = [&](UniqueFd& fd, short events) {
            if (!fd) return;
            fds[count] = pollfd{fd.get(), events, 0};
            owners[count++] = &fd;
        };
        add(out->read_end, POLLIN);
        add(err->read_end, POLLIN);
        add(in.write_end, POLLOUT);
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            // Hang-ups and errors are reported without being asked for, so any event leads to the
            // send or read, whose result tells what happened.
            if (fds[k].revents == 0) continue;
            UniqueFd& fd = *owners[k];
            if (&fd == &in.write_end) {
                const ssize_t n = ::send(fd.get(), pending.data(), pending.size(), MSG_NOSIGNAL);
                if (n > 0) pending.remove_prefix(static_cast<size_t>(n));
                // With 100000 bytes pending and 60000 accepted, 40000 wait for the next round.
                // Closing after the last byte is what gives the child its end of file. A child
                // that stops reading early (EPIPE) merely ends the feeding; the run goes on.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) fd.reset();
                continue;
            }
            std::string& sink = &fd == &out->read_end ? run.stdout_bytes : run.stderr_bytes;
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                fd.reset();
            }
        }
    }
    // Waiting before the outputs were drained could hang, since a child blocked on a full pipe
    // never exits.
    auto status = wait_for_exit(*child);
    if (!status) return make_failure(status.error());
    run.wait_status = *status;
    return run;
}

// The child reads from /dev/null, so it cannot take the terminal's input. Of exit_code and signal
// only the one that applies is set: `exit 3` gives exit_code 3 and no signal.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv) {
    auto run = run_captured({argv, std::nullopt, ChildStream::null()});
    if (!run) return make_error(os_error_text(run.error()));
    ProcessOutput output;
    output.stdout_bytes = std::move(run->stdout_bytes);
    output.stderr_bytes = std::move(run->stderr_bytes);
    const int status = run->wait_status;
    if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
        output.core_dumped = WCOREDUMP(status);
    }
    return output;
}

// The shell interprets the text, so quoting is up to the caller. An unknown command is no error
// here but the shell's exit code 127.
Result<ProcessOutput> run_shell_command(const std::string& command_line) {
    return run_process({"/bin/sh", "-c", command_line});
}

std::string describe_exit_status(const ProcessOutput& output) {
    if (output.exit_code) return "exit code: " + std::to_string(*output.exit_code);
    if (output.signal) {
        std::string text = "signal: " + std::to_string(*output.signal);
        // Signal 11 with a core gives "signal: 11 (SIGSEGV) (core dumped)". A number without an
        // abbreviation yields null and is shown alone.
        if (const char* abbrev = ::sigabbrev_np(*output.signal)) text += std::string(" (SIG") + abbrev + ")";
        if (output.core_dumped) text += " (core dumped)";
        return text;
    }
    return "unknown status";
}

// The dispositions are those of the whole process, not of one thread. Nested scopes must end in
// reverse order, as each puts back what it found.
IgnoreInterruptsScope::IgnoreInterruptsScope() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &saved_int_);
    ::sigaction(SIGQUIT, &ignore, &saved_quit_);
}

IgnoreInterruptsScope::~IgnoreInterruptsScope() {
    ::sigaction(SIGINT, &saved_int_, nullptr);
    ::sigaction(SIGQUIT, &saved_quit_, nullptr);
}

}  // namespace qel::base
