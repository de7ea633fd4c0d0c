#pragma once
// Test plumbing for questions: scripted standard input, captured output and a fake terminal.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "confirm/confirm.hpp"
#include "terminal/stdin_reader.hpp"

namespace qel::test {

// A pipe holding `text` and then closed, read through its own LineReader.
class ScriptedInput {
public:
    explicit ScriptedInput(const std::string& text) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        if (!text.empty() && ::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("write");
        }
        ::close(fds[1]);
        fd_ = fds[0];
        reader_ = std::make_unique<terminal::LineReader>(fd_);
    }
    ~ScriptedInput() { ::close(fd_); }
    terminal::LineReader& reader() { return *reader_; }

private:
    int fd_ = -1;
    std::unique_ptr<terminal::LineReader> reader_;
};

// Everything written to the FILE*.
class CapturedOutput {
public:
    CapturedOutput() : file_(::open_memstream(&data_, &size_)) {}
    ~CapturedOutput() {
        std::fclose(file_);
        std::free(data_);
    }
    FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

// A stand-in for /dev/tty: one end goes to the code under test, the test keeps the other,
// which holds the typed answers and receives what the code writes to the "terminal".
class FakeTerminal {
public:
    explicit FakeTerminal(const std::string& typed) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        device_ = fds[0];
        peer_ = fds[1];
        if (!typed.empty() && ::write(peer_, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
            throw std::runtime_error("write");
        }
        ::shutdown(peer_, SHUT_WR);  // the device reaches its end after the typed text
    }
    ~FakeTerminal() {
        if (device_ >= 0) ::close(device_);
        ::close(peer_);
    }
    // The opener to give PromptIo; the device's ownership passes to the code under test.
    std::function<int()> opener() {
        return [this] {
            ++opened_;
            int fd = device_;
            device_ = -1;
            return fd;
        };
    }
    int times_opened() const { return opened_; }
    // What was written to the device (call after the code closed it).
    std::string shown() {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(peer_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
        return out;
    }

private:
    int device_ = -1;
    int peer_ = -1;
    int opened_ = 0;
};

inline std::function<int()> no_terminal() {
    return [] { return -1; };
}

}  // namespace qel::test
