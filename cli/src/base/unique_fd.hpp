#pragma once
// An owned file descriptor, closed exactly once, and the few system calls that the programs
// make on raw descriptors everywhere: writing everything, making a pipe.

#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace qel::base {

// The errno of a failed system call.
using SysStatus = Result<void, int>;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held (ignoring close's result) and takes `fd`.
    void reset(int fd = -1);
    // Closes now and reports close's failure: a write-back error surfaces here (NFS, quotas).
    SysStatus close();

private:
    int fd_ = -1;
};

// Writes every byte, retrying short and interrupted writes.
SysStatus write_all(int fd, std::string_view bytes);

// Appends everything up to the end of the input, retrying interrupted reads.
SysStatus read_all(int fd, std::string& out);

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// A pipe whose ends are closed on exec.
Result<Pipe, int> make_pipe();

}  // namespace qel::base
