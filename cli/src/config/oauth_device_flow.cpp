/*
 * Signs an account in by the device authorization grant and stores the resulting tokens. One call
 * requests a device code, shows the user code and the address, then blocks while it polls the
 * token endpoint; the device code from the first reply ties the polls to this sign-in. Successful
 * replies go through the strict readers of oauth_json, and failures come back as error texts.
 * Output, clocks and sleep come from the OAuthRuntime, so a test can drive the polling loop
 * without waiting.
 */
#include "config/oauth_device_flow.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/oauth_json.hpp"
#include "config/tokens.hpp"
#include "platform/debug_log.hpp"
#include "platform/https_client.hpp"

namespace qel::config {

namespace {

using ordered_json = nlohmann::ordered_json;

// RFC 8628: after "slow_down" the client waits five seconds longer for this and every later poll.
constexpr std::chrono::seconds slow_down_increase{5};

// Shared by the two ways of noticing expiry, the local deadline and the endpoint's own answer, so
// both read the same to the user.
const std::string_view code_expired_text = "Verification code expired. Please try again.";

// An indent of -1 keeps the object on one line, which a reader splitting on line feeds depends on.
// The replace handler turns invalid UTF-8, for instance in an echoed response body, into U+FFFD
// where dump would otherwise throw. The flush matters because the caller may go on to block for
// minutes, and piped output would stay in the buffer.
void print_json_line(std::ostream& out, const ordered_json& line) {
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    out.flush();
}

// The ordered JSON type keeps insertion order, so status and account_name come first and callers
// append their own fields after them.
ordered_json status_line(std::string_view status, const std::string& account_name) {
    ordered_json line;
    line["status"] = status;
    line["account_name"] = account_name;
    return line;
}

platform::HttpsRequest form_post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
    platform::HttpsRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = platform::form_urlencode(fields);
    return request;
}

Result<DeviceCodeResponse> request_device_code(const std::string& client_id, const std::string& tenant) {
    const std::string url = oauth_device_code_url(tenant);
    if (platform::debug_log_enabled()) platform::debug_log("oauth", fmt::format("requesting device code via {}", url));
    auto response = platform::https_send(form_post(url, {{"client_id", client_id}, {"scope", oauth_scope()}}));
    if (!response) return make_error(response.error().reworded(fmt::format("HTTP request failed: {}", response.error())));
    // Only 2xx counts as success. The body is put into the error because it usually holds the
    // endpoint's explanation.
    if (response->status < 200 || response->status > 299) {
        return make_error(fmt::format("Device code request failed (Status {}): {}", status_with_reason(response->status),
                                      response->body));
    }
    auto parsed = parse_device_code_response(response->body);
    if (!parsed) {
        return make_error(
            fmt::format("Failed to parse device code response: error decoding response body: {}", parsed.error()));
    }
    return parsed;
}

void show_code(std::ostream& out, const std::string& account_name, const DeviceCodeResponse& code, bool json_mode) {
    if (json_mode) {
        ordered_json line = status_line("pending_authorization", account_name);
        line["verification_uri"] = code.verification_uri;
        line["user_code"] = code.user_code;
        line["expires_in"] = code.expires_in;
        line["interval"] = code.interval;
        line["downstream_gui_dev_guide"] =
            "Open 'verification_uri' in user's default browser and show 'user_code' in the UI. Keep listening to "
            "stdout for the completion event.";
        line["supported_statuses"] = {"pending_authorization", "authenticated", "failed"};
        print_json_line(out, line);
        return;
    }
    const std::string rule(56, '=');
    out << '\n'
        << rule << '\n'
        << "To complete authentication, please open a web browser and visit:\n"
        << "  " << code.verification_uri << '\n'
        << '\n'
        << "And enter this code when prompted:\n"
        << "  " << code.user_code << '\n'
        << rule << '\n'
        << '\n'
        << "Waiting for authorization..." << '\n';
    // Polling starts right after this, so the code must reach the screen now or the person could
    // not act on it.
    out.flush();
}

// Polls until the token arrives, the endpoint refuses, or the code expires.
Result<TokenResponse> poll_for_token(const std::string& client_id, const std::string& tenant,
                                     const DeviceCodeResponse& code, const OAuthRuntime& runtime) {
    // The first poll is sent at once and the waits come between polls. A transport error, an
    // unreadable success reply or a refusal ends the loop; only the two "keep waiting" codes
    // repeat it.
    const std::string url = oauth_token_url(tenant);
    // None of the fields change between polls, so one request is built and sent again each time.
    const auto request = form_post(url, {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                         {"client_id", client_id},
                                         {"device_code", code.device_code}});
    // Bound the interval and lifetime to what the clocks can add without overflowing (a day and
    // a year are far above anything the endpoint sends).
    std::chrono::seconds interval{std::clamp<uint64_t>(code.interval, 1, 86400)};
    const auto deadline = runtime.steady_now() + std::chrono::seconds(std::min<uint64_t>(code.expires_in, 31'536'000));
    while (true) {
        auto response = platform::https_send(request);
        if (!response) return make_error(response.error().reworded(fmt::format("HTTP request failed: {}", response.error())));
        if (response->status >= 200 && response->status <= 299) {
            auto token = parse_token_response(response->body);
            if (!token) return make_error(fmt::format("Failed to parse token response: {}", token.error()));
            return token;
        }
        // A failure reply is read leniently: a body that is not JSON, is not an object or has no
        // string "error" leaves error_code empty. Such a reply, for example an HTML page from a
        // gateway, then ends the sign-in with its status and body.
        std::optional<std::string> error_code;
        try {
            auto body = nlohmann::json::parse(response->body);
            if (body.is_object()) {
                auto it = body.find("error");
                if (it != body.end() && it->is_string()) error_code = it->get<std::string>();
            }
        } catch (const nlohmann::json::exception&) {
        }
        if (!error_code) {
            return make_error(fmt::format("Token request failed (Status {}): {}", status_with_reason(response->status),
                                          response->body));
        }
        // The increase is kept for the rest of the loop: an interval of 5 becomes 10 after one
        // slow_down and 15 after a second. It is added before the deadline check so that the check
        // uses the real next wait. With a lifetime of 900 and an interval of 5, a pending answer
        // at 894 seconds still waits, while one at 895 gives up.
        if (*error_code == "authorization_pending" || *error_code == "slow_down") {
            if (*error_code == "slow_down") interval += slow_down_increase;
            // A poll at or after the code's expiry cannot succeed: stop instead.
            if (runtime.steady_now() + interval >= deadline) return make_error(std::string(code_expired_text));
            if (platform::debug_log_enabled()) {
                platform::debug_log("oauth", fmt::format("{}; polling again in {}s", *error_code, interval.count()));
            }
            runtime.sleep(interval);
            continue;
        }
        if (*error_code == "code_expired") return make_error(std::string(code_expired_text));
        // Any other code is final, such as access_denied when the person declines.
        return make_error(fmt::format("Authentication failed: {}", *error_code));
    }
}

}  // namespace

// All five fields are required, and the first one that is missing or has the wrong type decides
// the error text. Each key is paired with a pointer to its member in `code`, so another field of
// the same type needs only one more pair.
Result<DeviceCodeResponse> parse_device_code_response(std::string_view body) {
    auto object = oauth_json::parse_object(body, "struct DeviceCodeResponse");
    if (!object) return make_error(object.error());
    DeviceCodeResponse code;
    for (auto [key, field] : {std::pair{"device_code", &code.device_code}, std::pair{"user_code", &code.user_code},
                              std::pair{"verification_uri", &code.verification_uri}}) {
        auto value = oauth_json::required_string(*object, key);
        if (!value) return make_error(value.error());
        *field = std::move(*value);
    }
    for (auto [key, field] : {std::pair{"expires_in", &code.expires_in}, std::pair{"interval", &code.interval}}) {
        auto value = oauth_json::required_u64(*object, key);
        if (!value) return make_error(value.error());
        *field = *value;
    }
    return code;
}

// Uses the real clocks, terminal and standard streams.
Result<std::string> run_device_code_flow(const std::string& account_name, const EmailConfig& account, bool json_mode,
                                         bool announce_success) {
    return run_device_code_flow(account_name, account, json_mode, announce_success, default_oauth_runtime());
}

// Nothing is stored until polling has succeeded, so a failed or expired sign-in leaves the saved
// tokens as they were. In JSON mode a failure before the code is shown has the status "error", and
// one while polling has "failed". runtime.out must not be null.
Result<std::string> run_device_code_flow(const std::string& account_name, const EmailConfig& account, bool json_mode,
                                         bool announce_success, const OAuthRuntime& runtime) {
    std::ostream& out = *runtime.out;
    const std::string client_id = resolve_oauth_client_id(account);
    const std::string tenant = resolve_oauth_tenant(account);
    // Plain text is held back in JSON mode, where the reading program expects one JSON object per
    // line.
    if (!json_mode) out << "Authenticating account '" << account_name << "' via Microsoft Device Code Flow...\n";

    auto code = request_device_code(client_id, tenant);
    if (!code) {
        if (json_mode) {
            ordered_json line = status_line("error", account_name);
            line["error"] = code.error();
            print_json_line(out, line);
        }
        return make_error(code.error());
    }
    show_code(out, account_name, *code, json_mode);

    auto token = poll_for_token(client_id, tenant, *code, runtime);
    if (!token) {
        if (json_mode) {
            ordered_json line = status_line("failed", account_name);
            line["error"] = token.error();
            print_json_line(out, line);
        }
        return make_error(token.error());
    }

    // Load the store only now, so a long sign-in does not overwrite what others saved meanwhile.
    const uint64_t lifetime = token->expires_in.value_or(oauth_default_token_lifetime);
    // Half the int64 range leaves room to add the current time without overflow. A usual lifetime
    // passes unchanged: 3600 at time 1700000000 is stored as expiry 1700003600.
    const auto capped = static_cast<int64_t>(std::min<uint64_t>(lifetime, std::numeric_limits<int64_t>::max() / 2));
    TokenStore store = load_token_store();
    // The whole entry is replaced, so a reply without a refresh token leaves none stored, even if
    // the earlier entry had one. The access token is copied here because it is still needed for
    // the return value.
    store.accounts[account_cache_key(account)] = TokenCache{token->access_token, token->refresh_token,
                                                          runtime.unix_now() + capped};
    // A failed save fails the call, although the endpoint has already issued the tokens.
    if (auto saved = save_token_store(store); !saved) return make_error(saved.error());
    if (platform::debug_log_enabled()) platform::debug_log("oauth", "stored tokens from device-code sign-in");

    // The flag silences only this final message; the code prompt and the failure lines are printed
    // regardless.
    if (announce_success) {
        if (json_mode) {
            ordered_json line = status_line("authenticated", account_name);
            // This is the lifetime before capping, or the default of 3600 when the reply gave
            // none.
            line["expires_in"] = lifetime;
            print_json_line(out, line);
        } else {
            out << "Authentication successful! Token saved for account '" << account_name << "'.\n";
            out.flush();
        }
    }
    // The move is explicit because a member of a local object is not moved implicitly on return.
    return std::move(token->access_token);
}

}  // namespace qel::config
