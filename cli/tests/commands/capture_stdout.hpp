#pragma once
// Captures what the code under test writes to standard output (or standard error) while the
// object lives; text() flushes and returns everything so far.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "test_support.hpp"

namespace qel::test {

class CaptureFd {
public:
    explicit CaptureFd(int fd = STDOUT_FILENO) : fd_(fd) {
        path_ = (dir_.path() / "captured").string();
        std::fflush(stream());
        saved_ = ::dup(fd_);
        FILE* f = std::fopen(path_.c_str(), "w");
        if (f == nullptr || saved_ < 0) throw std::runtime_error("capture");
        ::dup2(::fileno(f), fd_);
        std::fclose(f);
    }
    ~CaptureFd() { restore(); }
    CaptureFd(const CaptureFd&) = delete;
    CaptureFd& operator=(const CaptureFd&) = delete;

    std::string text() {
        std::fflush(stream());
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    FILE* stream() const { return fd_ == STDERR_FILENO ? stderr : stdout; }
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stream());
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

    TempDir dir_;
    int fd_;
    int saved_ = -1;
    std::string path_;
};

// Runs `f` with standard output captured; returns its result and the output. Test assertions
// belong after the call, where gtest's own output is visible again.
template <class F>
auto run_captured(F&& f, int fd = STDOUT_FILENO) {
    CaptureFd capture(fd);
    auto result = f();
    return std::make_pair(std::move(result), capture.text());
}

}  // namespace qel::test
