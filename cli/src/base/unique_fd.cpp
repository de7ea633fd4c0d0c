/*
 * Closes owned descriptors and wraps write, read and pipe2 so that callers get a finished
 * operation or an errno. A negative fd_ means nothing is held, which turns a repeated close into a
 * no-op.
 */
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qel::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    // close() is not retried on EINTR: on Linux the descriptor is released either way.
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = fd;
}

SysStatus UniqueFd::close() {
    if (fd_ < 0) return {};
    // fd_ is emptied before the system call, so the destructor can't close the same number again,
    // even when this close fails.
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR) return make_failure(errno);
    return {};
}

SysStatus write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_failure(errno);
        }
        // No progress on a non-empty write would keep the loop running forever, so it is reported
        // as an I/O error.
        if (n == 0) return make_failure(EIO);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

SysStatus read_all(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return {};
        } else if (errno != EINTR) {
            // Whatever was read before the failure stays appended to out.
            return make_failure(errno);
        }
    }
}

Result<Pipe, int> make_pipe() {
    int fds[2];
    // Setting O_CLOEXEC in the same call leaves no gap in which another thread's fork and exec
    // could inherit the ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) return make_failure(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace qel::base
