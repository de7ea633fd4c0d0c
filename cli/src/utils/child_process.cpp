#include "utils/child_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "utils/text.hpp"
#include "utils/terminal.hpp"  // next_code_point

extern char** environ;

namespace qel::utils {

std::vector<std::string> split_command_words(std::string_view setting) {
    std::vector<std::string> words;
    std::string current;
    size_t pos = 0;
    while (pos < setting.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(setting, pos);
        if (is_white_space(cp)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(setting.substr(start, pos - start));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

SpawnOutcome spawn_program(const std::vector<std::string>& argv, int stdin_fd) {
    if (argv.empty() || argv.front().empty()) return {-1, ENOENT};
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (stdin_fd >= 0 && stdin_fd != STDIN_FILENO) {
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return {-1, rc};
    return {pid, 0};
}

std::optional<int> wait_for_child(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) return status;
        if (r < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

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

}  // namespace qel::utils
