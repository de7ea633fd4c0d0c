/*
 * Sends each debug line to a log file, to standard error or to both. init_debug_log settles the
 * targets and sets the flags; debug_log first reads one atomic flag, then writes to the file under
 * a mutex, and goes on to standard error if that was asked for or no file is open.
 */
#include "platform/debug_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/ascii.hpp"
#include "base/errno_text.hpp"
#include "base/unique_fd.hpp"
#include "platform/env.hpp"
#include "platform/terminal.hpp"

namespace qel::platform {

namespace {

std::atomic<bool> to_stderr{false};
std::atomic<bool> active{false};
std::mutex file_mutex;
base::UniqueFd log_file;  // guarded by file_mutex

bool qel_debug_requested() {
    auto value = platform::env_text("QEL_DEBUG");
    if (!value) return false;
    if (*value == "1") return true;
    return base::equal_ignoring_ascii_case(*value, "true");
}

bool blank(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    }
    return true;
}

}  // namespace

void init_debug_log(bool debug_switch, const std::optional<std::string>& debug_file) {
    const bool stderr_on = debug_switch || qel_debug_requested();
    to_stderr.store(stderr_on);

    // An option that was given wins even when blank, so a blank value turns the file off without
    // looking at QEL_LOG_FILE.
    std::optional<std::string> path = debug_file;
    if (!path) path = platform::env_text("QEL_LOG_FILE");

    bool file_open = false;
    if (path && !blank(*path)) {
        // Appending keeps earlier runs' lines, mode 0600 limits a new file to its owner, and
        // O_CLOEXEC keeps the descriptor out of programs started by exec.
        base::UniqueFd fd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (fd) {
            std::lock_guard lock(file_mutex);
            log_file = std::move(fd);
            file_open = true;
        } else {
            std::string message = "[DEBUG] Failed to open log file: ";
            message += base::errno_text(errno);
            message += '\n';
            (void)base::write_all(STDERR_FILENO, message);
        }
    }
    active.store(stderr_on || file_open);
}

// Relaxed order is enough because the flag guards no data; the file has its own mutex.
bool debug_log_enabled() { return active.load(std::memory_order_relaxed); }

void debug_log(std::string_view category, std::string_view message) {
    if (!debug_log_enabled()) return;

    std::string plain;
    // The 12 extra bytes are "[DEBUG] [" (9), "] " (2) and the newline (1).
    plain.reserve(category.size() + message.size() + 12);
    plain.append("[DEBUG] [").append(category).append("] ").append(message).push_back('\n');

    // Copied out of the locked block, so the mutex is not held while writing to standard error.
    bool file_open = false;
    {
        std::lock_guard lock(file_mutex);
        if (log_file) {
            file_open = true;
            (void)base::write_all(log_file.get(), plain);
        }
    }
    if (file_open && !to_stderr.load()) return;

    if (platform::is_terminal(STDERR_FILENO)) {
        std::string console;
        // The four colour sequences add 19 bytes to the plain line, so 24 is enough.
        console.reserve(plain.size() + 24);
        console.append("\x1b[2m[DEBUG]\x1b[0m \x1b[1;36m[").append(category).append("]\x1b[0m ");
        console.append(message).push_back('\n');
        (void)base::write_all(STDERR_FILENO, console);
    } else {
        (void)base::write_all(STDERR_FILENO, plain);
    }
}

void reset_debug_log_for_tests() {
    std::lock_guard lock(file_mutex);
    log_file.reset();
    to_stderr.store(false);
    active.store(false);
}

}  // namespace qel::platform
