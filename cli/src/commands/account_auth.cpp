// `qel account auth NAME [--status]`: the device-code sign-in of an OAuth2 account, or the state
// of its stored token (read only: nothing is refreshed, no network is used).

#include <fmt/format.h>

#include "commands/account_handlers.hpp"

namespace qel::commands {

// The account's existence and its OAuth2 setting are checked before the status branch, so an
// unknown name or a password account is an error even when only the state is asked for.
Status run_account_auth(AccountContext& ctx, const AppConfig& config, const std::string& name, bool status, bool json) {
    auto found = config.accounts.find(name);
    if (found == config.accounts.end()) {
        return make_error(fmt::format("Account '{}' is not found in configuration.", name));
    }
    // A copy, because the configuration is const and the name has to be set from the map key
    // before the token calls receive the account.
    config::EmailConfig account = found->second;
    account.name = name;
    if (!account.oauth2) {
        return make_error(fmt::format("Account '{}' is not configured for OAuth2 authentication.", name));
    }
    if (status) {
        const config::OAuthTokenStatus state = ctx.token_status(name, account);
        if (json) {
            print_line(ctx, config::serialize_oauth_token_status(state));
        } else if (state.authenticated) {
            // The expiry is optional; a valid token without one is reported as 0s.
            print_line(ctx, fmt::format("Account '{}' has a valid OAuth2 token (expires in {}s).", name,
                                        state.expires_in.value_or(0)));
        } else if (state.has_refresh_token) {
            print_line(ctx, fmt::format("Account '{}' token is expired (refresh token present).", name));
        } else {
            print_line(ctx, fmt::format("Account '{}' has no OAuth2 token. Run 'qel account auth {}' to log in.", name,
                                        name));
        }
        // Reporting an expired or absent token still counts as success, so the result does not
        // tell the states apart.
        return {};
    }
    // Only failure matters here; the returned token is not used further.
    auto token = ctx.sign_in(name, account, json, true);
    if (!token) return make_error(token.error());
    return {};
}

}  // namespace qel::commands
