#pragma once
// Starts tests/stubs/update_stub.py (a loopback HTTPS stand-in for the update site and the
// feedback form) and points QEL_UPDATE_URL and QEL_FEEDBACK_URL at it.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stub_process.hpp"

namespace qel::test {

class UpdateStub {
public:
    UpdateStub() : stub_("update_stub.py") {
        stub_.env().set("QEL_UPDATE_URL", base_url());
        stub_.env().set("QEL_FEEDBACK_URL", form_url());
    }

    std::string base_url() const { return stub_.base_url(); }
    std::string form_url() const { return base_url() + "/forms/d/e/test-form/formResponse"; }

    // Publishes a file on the site, optionally answered with another status.
    void publish(const std::string& name, const std::string& content, int status = 200) const {
        std::ofstream(stub_.work_dir() / "site" / name, std::ios::binary) << content;
        std::filesystem::remove(stub_.work_dir() / "site" / (name + ".status"));
        if (status != 200) std::ofstream(stub_.work_dir() / "site" / (name + ".status")) << status;
    }
    void withdraw(const std::string& name) const { std::filesystem::remove(stub_.work_dir() / "site" / name); }
    void form_status(int status) const { std::ofstream(stub_.work_dir() / "form_status") << status; }

    // Every request received, in order.
    std::vector<nlohmann::json> requests() const { return stub_.json_lines("requests.log"); }

private:
    StubProcess stub_;
};

}  // namespace qel::test
