#pragma once
// Runs one of the loopback HTTPS stubs of tests/stubs/ (python3 scripts that make their own test
// CA, print "PORT <n>" and serve from a work directory) for the length of a test: the stub's CA
// is trusted through SSL_CERT_FILE, proxies are bypassed for loopback, and the process is stopped
// by its PID at the end.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/spawn.hpp"
#include "base/unique_fd.hpp"
#include "test_support.hpp"

namespace qel::test {

class StubProcess {
public:
    // `script` is a file name in tests/stubs/.
    explicit StubProcess(const std::string& script) {
        const std::string path =
            (std::filesystem::path(__FILE__).parent_path() / "../../tests/stubs" / script).lexically_normal();
        auto out = base::make_pipe();
        if (!out) throw std::runtime_error("pipe failed");
        auto started = base::spawn({{"/usr/bin/python3", path, work_.path().string()},
                                    std::nullopt,
                                    base::ChildStream::inherit(),
                                    base::ChildStream::from(out->write_end.get())});
        if (!started) throw std::runtime_error("cannot start " + script);
        pid_ = *started;
        out->write_end.reset();
        std::string line;
        char c;
        pollfd pfd{out->read_end.get(), POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 30000) > 0 &&
               ::read(out->read_end.get(), &c, 1) == 1) {
            line.push_back(c);
        }
        if (!line.starts_with("PORT ")) {
            stop();
            throw std::runtime_error(script + " did not start: " + line);
        }
        port_ = std::stoi(line.substr(5));
        env_.set("SSL_CERT_FILE", (work_.path() / "ca.pem").string());
        env_.set("SSL_CERT_DIR", std::nullopt);
        env_.set("NO_PROXY", "127.0.0.1,localhost");
        env_.set("no_proxy", "127.0.0.1,localhost");
    }
    StubProcess(const StubProcess&) = delete;
    StubProcess& operator=(const StubProcess&) = delete;
    ~StubProcess() { stop(); }

    int port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& work_dir() const { return work_.path(); }
    ScopedEnv& env() { return env_; }

    // The JSON lines of a log file the stub writes in its work directory.
    std::vector<nlohmann::json> json_lines(const std::string& file) const {
        std::vector<nlohmann::json> out;
        std::ifstream in(work_.path() / file);
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }

private:
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    TempDir work_;
    ScopedEnv env_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace qel::test
