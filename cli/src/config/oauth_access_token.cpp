/*
 * Gets an OAuth2 access token for an account, trying the stored token first, then a refresh
 * request, then a device code sign-in if the runtime can prompt. The token store is loaded at the
 * start of a call, and a successful refresh puts its new entry there under the account's cache key
 * and saves the store. A refresh that fails for want of a usable connection ends the call; other
 * refresh failures go on to the sign-in. Clock, prompt test and warning stream come from the
 * OAuthRuntime, so a caller can supply its own.
 */
#include "config/oauth_access_token.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "config/oauth_device_flow.hpp"
#include "config/tokens.hpp"
#include "platform/debug_log.hpp"
#include "platform/https_client.hpp"

namespace qel::config {

namespace {

void debug(const std::string& message) {
    if (platform::debug_log_enabled()) platform::debug_log("oauth", message);
}

// One refresh request; the new entry on success, the failure text otherwise.
Result<TokenResponse> request_refresh(const std::string& client_id, const std::string& tenant,
                                      const std::string& refresh_token) {
    const std::string url = oauth_token_url(tenant);
    debug(fmt::format("refreshing OAuth2 access token via {}", url));
    platform::HttpsRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = platform::form_urlencode({{"grant_type", "refresh_token"},
                                             {"client_id", client_id},
                                             {"refresh_token", refresh_token},
                                             {"scope", oauth_scope()}});
    auto response = platform::https_send(request);
    // The caller branches on the kind of this error, so the new text is put on the transport's own
    // error instead of making one from text alone.
    if (!response) return make_error(response.error().reworded(fmt::format("HTTP request failed: {}", response.error())));
    // Any status from 200 to 299 goes on to parsing; for the others the server's reply becomes
    // part of the message.
    if (response->status < 200 || response->status > 299) {
        return make_error(fmt::format("Token refresh failed (Status {}): {}", status_with_reason(response->status),
                                      response->body));
    }
    auto token = parse_token_response(response->body);
    if (!token) return make_error(fmt::format("Failed to parse refresh token response: {}", token.error()));
    return token;
}

}  // namespace

Result<std::string> get_oauth_access_token(const std::string& account_name, const EmailConfig& account) {
    return get_oauth_access_token(account_name, account, default_oauth_runtime());
}

Result<std::string> get_oauth_access_token(const std::string& account_name, const EmailConfig& account,
                                           const OAuthRuntime& runtime) {
    const std::string client_id = resolve_oauth_client_id(account);
    const std::string tenant = resolve_oauth_tenant(account);
    const std::string address = account_address(account);
    const std::string key = account_cache_key(account);
    // Loaded whole, since saving passes the whole store back and the entries of other accounts
    // have to be in it.
    TokenStore store = load_token_store();

    const TokenCache* entry = find_account_tokens(store, account);
    if (entry != nullptr) {
        const int64_t now = runtime.unix_now();
        // An entry without an expiry counts as 0, long past, and so goes to the refresh. The time
        // left must be greater than the margin: a token with exactly the margin left is refreshed
        // too.
        const int64_t expires_at = entry->expires_at.value_or(0);
        // Compare without overflow: expires_at - now > margin.
        if (expires_at > now && expires_at - now > oauth_validity_margin_seconds) {
            debug(fmt::format("valid cached OAuth2 token found for '{}' (expires in {}s)", address, expires_at - now));
            return entry->access_token;
        }
        debug(fmt::format("cached token for '{}' expired or expiring soon; attempting refresh", address));
    }

    if (entry != nullptr && entry->refresh_token) {
        // A copy, because `entry` points into the store, where the assignment below may overwrite
        // it.
        const std::string previous_refresh = *entry->refresh_token;
        auto token = request_refresh(client_id, tenant, previous_refresh);
        if (token) {
            const uint64_t lifetime = token->expires_in.value_or(oauth_default_token_lifetime);
            debug(fmt::format("OAuth2 token refreshed successfully (expires in {}s)", lifetime));
            // Halving the limit leaves room to add the current time without overflow. A lifetime
            // of 3600 stays 3600, while the largest unsigned value, which a plain cast would turn
            // into -1, becomes 4611686018427387903.
            const auto capped =
                static_cast<int64_t>(std::min<uint64_t>(lifetime, std::numeric_limits<int64_t>::max() / 2));
            // False when the server sends no refresh token or the same one again. The stored one
            // is then still current, so a failed save needs no warning.
            const bool rotated = token->refresh_token && *token->refresh_token != previous_refresh;
            // Without a new refresh token the previous one is kept, or the next expiry would force
            // a sign-in. The clock is read again after the request: at 1000 with a lifetime of
            // 3600, the expiry is 4600.
            store.accounts[key] = TokenCache{token->access_token, token->refresh_token.value_or(previous_refresh),
                                                 runtime.unix_now() + capped};
            if (auto saved = save_token_store(store); saved) {
                debug(fmt::format("persisted refreshed OAuth2 token for '{}' to disk", address));
            } else if (rotated) {
                // The server replaced the refresh token and may no longer take the stored one: a
                // later run that fails to refresh should not come as a surprise.
                *runtime.err << fmt::format(
                    "Warning: The server issued a new OAuth2 refresh token for account '{}', but it could not be "
                    "saved: {}. Later runs may need a new sign-in ('qel account auth {}').\n",
                    account_name, saved.error(), account_name);
                runtime.err->flush();
            }
            // Returned even when saving failed, since the token itself is good for this run.
            return std::move(token->access_token);
        }
        *runtime.err << "Warning: Failed to refresh OAuth2 token dynamically: " << token.error() << '\n';
        runtime.err->flush();
        // Without a way to the sign-in site a new sign-in cannot succeed either: the caller learns
        // the connection is lost (and may answer from the cache) instead of a sign-in failure.
        if (token.error().is(ErrorKind::ConnectionLost) || token.error().is(ErrorKind::CertificateUntrusted)) {
            return make_error(token.error());
        }
    }

    // Reached without a stored entry, with an expired one that has no refresh token, or after a
    // refresh that failed for a reason other than the connection. A run that cannot prompt gets an
    // error here, as nobody could complete the sign-in.
    if (runtime.can_prompt()) return run_device_code_flow(account_name, account, false, true, runtime);
    return make_error(fmt::format(
        "Authentication failed for account '{}' ({}). No valid cached OAuth2 token found, and execution is "
        "non-interactive (cannot run device code flow). Please run qel interactively first.",
        account_name, address));
}

}  // namespace qel::config
