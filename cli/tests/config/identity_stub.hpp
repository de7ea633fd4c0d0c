#pragma once
// Starts tests/stubs/identity_stub.py (a loopback HTTPS stand-in for the identity platform) as a
// child process, points QEL_IDENTITY_URL and SSL_CERT_FILE at it, and stops it by its PID.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace qel::test {

class IdentityStub {
public:
    IdentityStub() {
        const std::string script =
            (std::filesystem::path(__FILE__).parent_path() / "../../../tests/stubs/identity_stub.py").lexically_normal();
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const std::string dir = work_.path().string();
            ::execl("/usr/bin/python3", "python3", script.c_str(), dir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        pollfd pfd{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 30000) > 0 && ::read(out[0], &c, 1) == 1) {
            line.push_back(c);
        }
        ::close(out[0]);
        if (!line.starts_with("PORT ")) {
            stop();
            throw std::runtime_error("identity stub did not start: " + line);
        }
        port_ = std::stoi(line.substr(5));
        env_.set("QEL_IDENTITY_URL", "https://127.0.0.1:" + std::to_string(port_));
        env_.set("SSL_CERT_FILE", (work_.path() / "ca.pem").string());
        env_.set("SSL_CERT_DIR", std::nullopt);
        env_.set("NO_PROXY", "127.0.0.1,localhost");
        env_.set("no_proxy", "127.0.0.1,localhost");
    }
    IdentityStub(const IdentityStub&) = delete;
    IdentityStub& operator=(const IdentityStub&) = delete;
    ~IdentityStub() { stop(); }

    // The replies of one tenant: {"devicecode": [...], "token": [...]}.
    void script(const std::string& tenant, const nlohmann::json& replies) const {
        std::ofstream(work_.path() / (tenant + ".json")) << replies.dump();
    }

    // The requests the tenant's endpoints received, in order.
    std::vector<nlohmann::json> requests(const std::string& tenant) const {
        std::vector<nlohmann::json> out;
        std::ifstream in(work_.path() / (tenant + ".log"));
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    int port() const { return port_; }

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
