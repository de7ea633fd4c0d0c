#pragma once
// Starts tests/stubs/update_stub.py (a loopback HTTPS stand-in for the update site and the
// feedback form) as a child process, points QEL_UPDATE_URL, QEL_FEEDBACK_URL and SSL_CERT_FILE at
// it, and stops it by its PID.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace qel::test {

class UpdateStub {
public:
    UpdateStub() {
        const std::string script =
            (std::filesystem::path(__FILE__).parent_path() / "../../../tests/stubs/update_stub.py").lexically_normal();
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
            throw std::runtime_error("update stub did not start: " + line);
        }
        port_ = std::stoi(line.substr(5));
        env_.set("QEL_UPDATE_URL", base_url());
        env_.set("QEL_FEEDBACK_URL", form_url());
        env_.set("SSL_CERT_FILE", (work_.path() / "ca.pem").string());
        env_.set("SSL_CERT_DIR", std::nullopt);
        env_.set("NO_PROXY", "127.0.0.1,localhost");
        env_.set("no_proxy", "127.0.0.1,localhost");
    }
    UpdateStub(const UpdateStub&) = delete;
    UpdateStub& operator=(const UpdateStub&) = delete;
    ~UpdateStub() { stop(); }

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string form_url() const { return base_url() + "/forms/d/e/test-form/formResponse"; }

    // Publishes a file on the site, optionally answered with another status.
    void publish(const std::string& name, const std::string& content, int status = 200) const {
        std::ofstream(work_.path() / "site" / name, std::ios::binary) << content;
        std::filesystem::remove(work_.path() / "site" / (name + ".status"));
        if (status != 200) std::ofstream(work_.path() / "site" / (name + ".status")) << status;
    }
    void withdraw(const std::string& name) const { std::filesystem::remove(work_.path() / "site" / name); }
    void form_status(int status) const { std::ofstream(work_.path() / "form_status") << status; }

    // Every request received, in order.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(work_.path() / "requests.log");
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
