/*
 * Supplies the pieces that the token refresh and the device-code sign-in both need. Client and
 * tenant are resolved from the account first, then the environment, then a built-in value, and the
 * tenant becomes a path segment of the endpoint addresses. Replies are turned into a TokenResponse
 * through the strict readers of oauth_json, so a malformed field is an error and not a silent
 * default. The runtime built here binds clocks, sleep and terminal checks to the real system.
 */
#include "config/oauth_common.hpp"

#include <iostream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "config/oauth_json.hpp"
#include "config/tokens.hpp"
#include "constants.hpp"
#include "platform/env.hpp"
#include "platform/https_client.hpp"
#include "platform/terminal.hpp"

namespace qel::config {

std::string resolve_oauth_client_id(const EmailConfig& account) {
    // Only presence is tested, so an empty client_id in the account still wins over the
    // environment.
    if (account.client_id) return *account.client_id;
    if (auto value = platform::env_text("QEL_OAUTH_CLIENT_ID")) return *value;
    return std::string(constants::default_oauth_client_id);
}

std::string resolve_oauth_tenant(const EmailConfig& account) {
    if (account.tenant_id) return *account.tenant_id;
    if (auto value = platform::env_text("QEL_OAUTH_TENANT_ID")) return *value;
    return "common";
}

std::string oauth_token_url(const std::string& tenant) {
    return constants::endpoint_url(constants::identity_endpoint) + "/" + tenant + "/oauth2/v2.0/token";
}

std::string oauth_device_code_url(const std::string& tenant) {
    return constants::endpoint_url(constants::identity_endpoint) + "/" + tenant + "/oauth2/v2.0/devicecode";
}

// The resource ends in a slash so that permission names can be appended directly. Scopes are
// separated by single spaces, and offline_access is what asks for a refresh token.
std::string oauth_scope() {
    const std::string resource = fmt::format("https://{}/", constants::outlook_rest_host);
    return resource + "IMAP.AccessAsUser.All " + resource + "SMTP.Send " + resource + "Mail.Send offline_access";
}

// An absent or null refresh_token or expires_in is accepted and left empty for the caller to
// handle, but one of the wrong type, such as "3600" in quotes, fails the whole reply.
Result<TokenResponse> parse_token_response(std::string_view body) {
    auto object = oauth_json::parse_object(body, "struct TokenResponse");
    if (!object) return make_error(object.error());
    TokenResponse response;
    auto access = oauth_json::required_string(*object, "access_token");
    if (!access) return make_error(access.error());
    response.access_token = std::move(*access);
    auto refresh = oauth_json::optional_string(*object, "refresh_token");
    if (!refresh) return make_error(refresh.error());
    response.refresh_token = std::move(*refresh);
    auto expires = oauth_json::optional_u64(*object, "expires_in");
    if (!expires) return make_error(expires.error());
    response.expires_in = *expires;
    return response;
}

std::string status_with_reason(long status) {
    std::string reason = platform::http_reason_phrase(status);
    return fmt::format("{} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

OAuthRuntime default_oauth_runtime() {
    OAuthRuntime runtime;
    runtime.out = &std::cout;
    runtime.err = &std::cerr;
    runtime.can_prompt = [] { return platform::is_terminal(0) && platform::is_terminal(1); };
    runtime.unix_now = [] { return base::unix_now(); };
    // Deadlines use the steady clock, which changes to the system time do not move; stored expiry
    // times use unix_now.
    runtime.steady_now = [] { return std::chrono::steady_clock::now(); };
    runtime.sleep = [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); };
    return runtime;
}

}  // namespace qel::config
