#pragma once
// The interactive sign-in of an OAuth2 account by the device authorization grant (RFC 8628):
// ask for a code, show it (as a text box, or as one JSON line for a program reading our
// output), poll the token endpoint until the person has signed in, store the tokens.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "config/oauth_common.hpp"

namespace qel::config {

struct DeviceCodeResponse {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    uint64_t expires_in = 0;
    uint64_t interval = 0;
};

Result<DeviceCodeResponse> parse_device_code_response(std::string_view body);

// Runs the sign-in for the account; `account_name` is only shown, the tokens are stored under
// account_address. Returns the new access token or the failure text (also after a JSON line
// reported it).
Result<std::string> run_device_code_flow(const std::string& account_name, const EmailConfig& account, bool json_mode,
                                         bool announce_success);
Result<std::string> run_device_code_flow(const std::string& account_name, const EmailConfig& account, bool json_mode,
                                         bool announce_success, const OAuthRuntime& runtime);

}  // namespace qel::config
