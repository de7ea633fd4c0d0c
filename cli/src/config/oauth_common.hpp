#pragma once
// What the OAuth2 token refresh and the device-code sign-in share: the client identifier, the
// tenant, the identity platform's endpoints, the scope, the token reply, and the few outside
// effects (clock, terminal, output) that tests replace.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/email_config.hpp"

namespace qel::config {

inline constexpr int64_t oauth_validity_margin_seconds = 300;
inline constexpr uint64_t oauth_default_token_lifetime = 3600;

// The account's client_id, else QEL_OAUTH_CLIENT_ID, else the built-in identifier; never trimmed.
std::string resolve_oauth_client_id(const EmailConfig& account);
// The account's tenant_id, else QEL_OAUTH_TENANT_ID, else "common".
std::string resolve_oauth_tenant(const EmailConfig& account);
// <identity endpoint>/<tenant>/oauth2/v2.0/token and .../devicecode.
std::string oauth_token_url(const std::string& tenant);
std::string oauth_device_code_url(const std::string& tenant);
// The Outlook IMAP, SMTP and Mail.Send permissions and offline_access.
std::string oauth_scope();

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<uint64_t> expires_in;
};

// The token endpoint's successful reply; the error names what was wrong, e.g.
// "missing field `access_token`".
Result<TokenResponse> parse_token_response(std::string_view body);

// "400 Bad Request", or "599 <unknown status code>".
std::string status_with_reason(long status);

// Outside effects of the OAuth2 operations.
struct OAuthRuntime {
    std::ostream* out;  // standard output
    std::ostream* err;  // standard error
    std::function<bool()> can_prompt;  // standard input and output are terminals
    std::function<int64_t()> unix_now;  // seconds since the epoch
    std::function<std::chrono::steady_clock::time_point()> steady_now;
    std::function<void(std::chrono::seconds)> sleep;
};

OAuthRuntime default_oauth_runtime();

}  // namespace qel::config
