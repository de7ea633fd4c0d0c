#pragma once
// Starts tests/stubs/identity_stub.py (a loopback HTTPS stand-in for the identity platform) and
// points QEL_IDENTITY_URL at it.

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stub_process.hpp"

namespace qel::test {

class IdentityStub {
public:
    IdentityStub() : stub_("identity_stub.py") { stub_.env().set("QEL_IDENTITY_URL", stub_.base_url()); }

    // The replies of one tenant: {"devicecode": [...], "token": [...]}.
    void script(const std::string& tenant, const nlohmann::json& replies) const {
        std::ofstream(stub_.work_dir() / (tenant + ".json")) << replies.dump();
    }

    // The requests the tenant's endpoints received, in order.
    std::vector<nlohmann::json> requests(const std::string& tenant) const { return stub_.json_lines(tenant + ".log"); }

    int port() const { return stub_.port(); }

private:
    StubProcess stub_;
};

}  // namespace qel::test
