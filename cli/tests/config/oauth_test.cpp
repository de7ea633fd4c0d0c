/*
 * Exercises OAuth2 sign-in by device code, token refresh, the token cache and the settings behind
 * them, mostly against a local stub server. A test scripts the replies for one tenant, runs the
 * flow with a runtime that replaces output, clock and sleep, and then checks the result, the
 * printed text, the recorded waits, the requests the stub received and the saved token store. The
 * environment variables QEL_CONFIG_DIR and QEL_IDENTITY_URL steer the code to the temporary store
 * and the stub, so they must be set before a flow runs. Tenants differ between scripts, which
 * keeps replies and request logs apart.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <fstream>
#include <sstream>

#include "config/oauth_access_token.hpp"
#include "config/oauth_common.hpp"
#include "config/oauth_device_flow.hpp"
#include "config/tokens.hpp"
#include "identity_stub.hpp"
#include "platform/debug_log.hpp"
#include "test_support.hpp"

namespace qel::config {
namespace {

using nlohmann::json;
using test::IdentityStub;
using test::ScopedEnv;
using test::TempDir;

// Expiry times are stored as absolute seconds, so tests write them as offsets from this value and
// can compare them exactly.
constexpr int64_t fixed_now = 1'700'000'000;

// Captured output, recorded waits and a clock that moves only when we "sleep".
struct FakeRuntime {
    std::ostringstream out;
    std::ostringstream err;
    std::vector<long> waits;
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
    // Read through a lambda at the moment of the question, so a test may change it after runtime()
    // has been called.
    bool prompt = false;

    // The result points into this object: the streams are passed by address and the lambdas
    // capture this. The object must therefore stay in place and outlive the runtime.
    OAuthRuntime runtime() {
        OAuthRuntime r;
        r.out = &out;
        r.err = &err;
        r.can_prompt = [this] { return prompt; };
        // Wall time stands still even when sleep moves the steady clock, so a token that arrives
        // after several waits still expires at fixed_now plus its lifetime.
        r.unix_now = [] { return fixed_now; };
        r.steady_now = [this] { return clock; };
        // Moving the steady clock by the requested time lets a flow reach its deadline at once,
        // without real waiting.
        r.sleep = [this](std::chrono::seconds s) {
            waits.push_back(static_cast<long>(s.count()));
            clock += s;
        };
        return r;
    }
};

// The defaults match the texts in text_box and pending_line, so changing them here means changing
// those too. The device code contains SECRET because the debug log test searches for that word.
json device_code(uint64_t interval = 1, uint64_t expires_in = 900) {
    return {{"status", 200},
            {"json",
             {{"device_code", "DEVICE-SECRET-123"},
              {"user_code", "ABCD-EFGH"},
              {"verification_uri", "https://login.example/device"},
              {"expires_in", expires_in},
              {"interval", interval},
              {"message", "ignored"}}}};
}
// Status 400 with this error is the normal answer while the user has not finished signing in, so
// the flow must go on polling.
json pending() { return {{"status", 400}, {"json", {{"error", "authorization_pending"}}}}; }
json endpoint_error(const std::string& code) { return {{"status", 400}, {"json", {{"error", code}}}}; }
json token(json fields) { return {{"status", 200}, {"json", std::move(fields)}}; }

// The tenant picks the stub's script and the username is the key in the token store. The name
// "work" appears in the expected messages.
EmailConfig oauth_account(const std::string& tenant, const std::string& username = "user@example.com") {
    EmailConfig account;
    account.name = "work";
    account.username = username;
    account.oauth2 = true;
    account.client_id = "client-123";
    account.tenant_id = tenant;
    return account;
}

// Keeps the fields as an ordered list rather than a map, so comparisons also check the order in
// which they were sent.
std::vector<std::pair<std::string, std::string>> form_of(const json& request) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& pair : request["form"]) fields.emplace_back(pair[0], pair[1]);
    return fields;
}

class OAuthStubTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared. The stub sets the identity URL
    // first, and config must stand before env, whose initialiser reads its path.
    IdentityStub stub;
    TempDir config;
    ScopedEnv env{"QEL_CONFIG_DIR", config.path().string()};
    FakeRuntime fake;
};

// Everything text mode prints up to the start of polling. Runs that fail while polling must print
// exactly this and no more.
const std::string text_box =
    "Authenticating account 'work' via Microsoft Device Code Flow...\n"
    "\n"
    "========================================================\n"
    "To complete authentication, please open a web browser and visit:\n"
    "  https://login.example/device\n"
    "\n"
    "And enter this code when prompted:\n"
    "  ABCD-EFGH\n"
    "========================================================\n"
    "\n"
    "Waiting for authorization...\n";

// JSON mode prints one object per line, so the final newline is part of the expected text. The 900
// and 1 come from the defaults of device_code().
const std::string pending_line =
    R"({"status":"pending_authorization","account_name":"work","verification_uri":"https://login.example/device",)"
    R"("user_code":"ABCD-EFGH","expires_in":900,"interval":1,"downstream_gui_dev_guide":"Open 'verification_uri' in )"
    R"(user's default browser and show 'user_code' in the UI. Keep listening to stdout for the completion event.",)"
    R"("supported_statuses":["pending_authorization","authenticated","failed"]})"
    "\n";

// Three pending replies and then a token mean four polls. The first poll comes without a wait,
// which leaves three waits of one second.
TEST_F(OAuthStubTest, TextModePollsUntilTheTokenArrivesWithRealWaits) {
    stub.script("t-text", {{"devicecode", {device_code()}},
                           {"token", {pending(), pending(), pending(),
                                      token({{"access_token", "AT-new"}, {"refresh_token", "RT-new"},
                                             {"expires_in", 1200}})}}});
    // Real clock and sleeps here: three waits of one second each.
    OAuthRuntime runtime = default_oauth_runtime();
    runtime.out = &fake.out;
    // Only the wall clock is fixed, so that the saved expiry can be compared exactly; the steady
    // clock and the sleeps stay real.
    runtime.unix_now = [] { return fixed_now; };
    const auto started = std::chrono::steady_clock::now();
    auto result = run_device_code_flow("work", oauth_account("t-text"), false, true, runtime);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, "AT-new");
    EXPECT_GE(elapsed, std::chrono::seconds(3));
    EXPECT_EQ(fake.out.str(), text_box + "Authentication successful! Token saved for account 'work'.\n");

    auto requests = stub.requests("t-text");
    ASSERT_EQ(requests.size(), 5u);  // one device code request, four polls
    EXPECT_EQ(requests[0]["endpoint"], "devicecode");
    EXPECT_EQ(requests[0]["content_type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(form_of(requests[0]),
              (std::vector<std::pair<std::string, std::string>>{
                  {"client_id", "client-123"},
                  {"scope", "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send "
                            "https://outlook.office.com/Mail.Send offline_access"}}));
    // The parsed form shows decoded values, so the raw body is checked as well: a colon must
    // travel as %3A, a slash as %2F and a space as a plus sign.
    EXPECT_NE(requests[0]["body"].get<std::string>().find("scope=https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All+"),
              std::string::npos);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(requests[i]["endpoint"], "token");
        EXPECT_EQ(form_of(requests[i]), (std::vector<std::pair<std::string, std::string>>{
                                            {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                            {"client_id", "client-123"},
                                            {"device_code", "DEVICE-SECRET-123"}}));
    }
    auto store = load_token_store();
    ASSERT_EQ(store.accounts.size(), 1u);
    // The lifetime of 1200 seconds from the reply is turned into an absolute time before it is
    // saved.
    EXPECT_EQ(store.accounts.at("user@example.com"), (TokenCache{"AT-new", "RT-new", fixed_now + 1200}));
}

TEST_F(OAuthStubTest, JsonModeLinesAndDefaultLifetime) {
    // The token reply has a null refresh token and no lifetime. The first is stored as absent, and
    // the second falls back to 3600 seconds, both in the printed line and in the store.
    stub.script("t-json", {{"devicecode", {device_code()}},
                           {"token", {pending(), token({{"access_token", "AT-2"}, {"refresh_token", nullptr}})}}});
    TokenStore before;
    // Saving a new token must leave the entries of other accounts alone, even one that expired
    // long ago.
    before.accounts["other@example.com"] = {"keep", "keep-rt", 5};
    ASSERT_TRUE(save_token_store(before).ok());

    // The spaces round the username are trimmed before it becomes the store key, as the lookup
    // below shows.
    auto result = run_device_code_flow("work", oauth_account("t-json", "  user@example.com "), true, true, fake.runtime());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(fake.out.str(), pending_line + R"({"status":"authenticated","account_name":"work","expires_in":3600})" "\n");
    EXPECT_EQ(fake.waits, (std::vector<long>{1}));
    auto store = load_token_store();
    EXPECT_EQ(store.accounts.at("user@example.com"), (TokenCache{"AT-2", std::nullopt, fixed_now + 3600}));
    EXPECT_EQ(store.accounts.at("other@example.com"), (TokenCache{"keep", "keep-rt", 5}));
}

TEST_F(OAuthStubTest, PollFailuresInBothForms) {
    const struct {
        const char* tenant;
        json token_replies;
        // The same text is expected as the returned error and inside the JSON line. A reply whose
        // error field is not a string, like the 5 in t-noerr, is reported with its status and body
        // instead.
        std::string error;
        // Seconds slept before the failure. In t-slow the first pending reply gives 1, slow_down
        // raises the interval to 1 + 5 = 6, and the next pending reply keeps 6. A failure on the
        // first poll leaves the list empty.
        std::vector<long> waits;
    } cases[] = {
        // Each script is written as json::array: a braced list of one JSON value would be that
        // value itself, not an array of one, under clang.
        {"t-expired", json::array({pending(), endpoint_error("code_expired")}),
         "Verification code expired. Please try again.", {1}},
        {"t-denied", json::array({endpoint_error("access_denied")}), "Authentication failed: access_denied", {}},
        {"t-html", json::array({{{"status", 400}, {"body", "<html>bad gateway</html>"}}}),
         "Token request failed (Status 400 Bad Request): <html>bad gateway</html>", {}},
        {"t-noerr", json::array({{{"status", 599}, {"json", {{"error", 5}}}}}),
         "Token request failed (Status 599 <unknown status code>): {\"error\": 5}", {}},
        {"t-badtoken", json::array({token({{"token_type", "Bearer"}})}),
         "Failed to parse token response: missing field `access_token`", {}},
        // slow_down: five seconds more for this and every later wait (RFC 8628).
        {"t-slow", json::array({pending(), endpoint_error("slow_down"), pending(), endpoint_error("code_expired")}),
         "Verification code expired. Please try again.", {1, 6, 6}},
    };
    for (const auto& c : cases) {
        for (bool json_mode : {false, true}) {
            // Each form gets its own tenant, so the second run starts from a fresh script instead
            // of where the first one stopped.
            const std::string tenant = std::string(c.tenant) + (json_mode ? "-json" : "-text");
            stub.script(tenant, {{"devicecode", {device_code()}}, {"token", c.token_replies}});
            FakeRuntime run;
            auto result = run_device_code_flow("work", oauth_account(tenant), json_mode, false, run.runtime());
            ASSERT_FALSE(result.ok()) << c.tenant;
            EXPECT_EQ(result.error(), c.error) << c.tenant;
            EXPECT_EQ(run.waits, c.waits) << c.tenant;
            if (json_mode) {
                // An ordered object keeps the keys as listed. The plain json type would sort them
                // and put account_name before status.
                nlohmann::ordered_json failed = {{"status", "failed"}, {"account_name", "work"}, {"error", c.error}};
                EXPECT_EQ(run.out.str(), pending_line + failed.dump() + "\n") << c.tenant;
            } else {
                // In text mode the error is only returned, not printed to the output stream.
                EXPECT_EQ(run.out.str(), text_box) << c.tenant;
            }
        }
    }
    // None of the failed runs may create a token file.
    EXPECT_FALSE(std::filesystem::exists(config.path() / "tokens.toml"));
}

TEST_F(OAuthStubTest, PollingStopsWhenTheCodeExpires) {
    // The code lives for three seconds, and the single pending reply in the script has to serve
    // every poll.
    stub.script("t-timeout", {{"devicecode", {device_code(0, 3)}}, {"token", {pending()}}});
    auto result = run_device_code_flow("work", oauth_account("t-timeout"), true, false, fake.runtime());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Verification code expired. Please try again.");
    // Interval 0 is shown as received and polled as one second; polls at 0, 1 and 2 seconds.
    EXPECT_NE(fake.out.str().find("\"expires_in\":3,\"interval\":0,"), std::string::npos);
    // A third wait would end at second 3, when the code has expired, so the flow gives up after
    // two.
    EXPECT_EQ(fake.waits, (std::vector<long>{1, 1}));
    // One device code request and three polls.
    EXPECT_EQ(stub.requests("t-timeout").size(), 4u);
}

TEST_F(OAuthStubTest, DeviceCodeRequestFailures) {
    // The interval is a required field: a reply without it is refused, not given a default.
    json missing_interval = device_code();
    missing_interval["json"].erase("interval");
    const struct {
        const char* tenant;
        json reply;
        std::string error;
    } cases[] = {
        {"d-500", {{"status", 500}, {"body", "boom"}}, "Device code request failed (Status 500 Internal Server Error): boom"},
        {"d-missing", missing_interval,
         "Failed to parse device code response: error decoding response body: missing field `interval`"},
        {"d-array", {{"status", 200}, {"json", json::array({1})}},
         "Failed to parse device code response: error decoding response body: invalid type: sequence, expected struct "
         "DeviceCodeResponse"},
        {"d-dup", {{"status", 200}, {"body", R"({"device_code":"a","device_code":"b"})"}},
         "Failed to parse device code response: error decoding response body: duplicate field `device_code`"},
    };
    for (const auto& c : cases) {
        stub.script(c.tenant, {{"devicecode", {c.reply}}});
        FakeRuntime text_run;
        auto text = run_device_code_flow("work", oauth_account(c.tenant), false, true, text_run.runtime());
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error(), c.error);
        // The heading goes out before the request is made, so it is there even though no code was
        // received.
        EXPECT_EQ(text_run.out.str(), "Authenticating account 'work' via Microsoft Device Code Flow...\n");

        FakeRuntime json_run;
        // The quote and the backslash check that the name is escaped in the JSON line. The account
        // itself is still named "work", so the line must use the name passed as the first
        // argument.
        auto json_result = run_device_code_flow("a\"b\\c", oauth_account(c.tenant), true, true, json_run.runtime());
        ASSERT_FALSE(json_result.ok());
        // A failure before a code has been issued has the status "error"; once the pending line is
        // out, failures are reported as "failed".
        nlohmann::ordered_json line = {{"status", "error"}, {"account_name", "a\"b\\c"}, {"error", c.error}};
        EXPECT_EQ(json_run.out.str(), line.dump() + "\n");
    }
}

TEST(OAuthDeviceFlow, UnreachableEndpoint) {
    TempDir config;
    ScopedEnv env("QEL_CONFIG_DIR", config.path().string());
    // The test expects no server on this loopback port, so the connection attempt itself fails and
    // no HTTP status comes back.
    env.set("QEL_IDENTITY_URL", "https://127.0.0.1:1");
    FakeRuntime fake;
    auto result = run_device_code_flow("work", oauth_account("t"), false, true, fake.runtime());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("HTTP request failed: ")) << result.error();
}

// Offline, an expired token cannot be refreshed and a new sign-in cannot start either: the
// failure is the lost connection (so a command may answer from the cache), not a sign-in failure.
TEST(OAuthDeviceFlow, AnUnreachableSiteIsALostConnectionNotASignInFailure) {
    TempDir config;
    ScopedEnv env("QEL_CONFIG_DIR", config.path().string());
    env.set("QEL_IDENTITY_URL", "https://127.0.0.1:1");
    TokenStore store;
    // Expired one second ago but with a refresh token, so the code has to try the network.
    store.accounts["user@example.com"] = {"AT-old", "RT-old", fixed_now - 1};
    ASSERT_TRUE(save_token_store(store).ok());
    // The case with a prompt matters most: after an ordinary refresh failure a sign-in would
    // follow, but a lost connection must be returned at once.
    for (bool prompt : {false, true}) {
        FakeRuntime fake;
        fake.prompt = prompt;
        auto result = get_oauth_access_token("work", oauth_account("t"), fake.runtime());
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(qel::ErrorKind::ConnectionLost)) << result.error();
        EXPECT_TRUE(result.error().starts_with("HTTP request failed: ")) << result.error();
        EXPECT_EQ(fake.out.str(), "");  // no sign-in was started
    }
    FakeRuntime fake;
    auto flow = run_device_code_flow("work", oauth_account("t"), false, true, fake.runtime());
    ASSERT_FALSE(flow.ok());
    EXPECT_TRUE(flow.error().is(qel::ErrorKind::ConnectionLost)) << flow.error();
    // Neither the failed refreshes nor the failed sign-in may alter the stored tokens, since they
    // can still be used once the connection is back.
    EXPECT_EQ(load_token_store(), store);
}

TEST_F(OAuthStubTest, CachedTokenIsUsedOnlyWithMoreThanFiveMinutesLeft) {
    // This reply is there in case a request is made by mistake; the check at the end expects that
    // none was.
    stub.script("a-cache", {{"token", {endpoint_error("invalid_grant")}}});
    TokenStore store;
    // The limit is strict: 301 seconds left is more than 300 and the token is used, while exactly
    // 300 is not enough.
    store.accounts["valid@x"] = {"AT-valid", std::nullopt, fixed_now + 301};
    store.accounts["edge@x"] = {"AT-edge", std::nullopt, fixed_now + 300};
    // A token without a known expiry is not treated as valid.
    store.accounts["noexpiry@x"] = {"AT-none", std::nullopt, std::nullopt};
    ASSERT_TRUE(save_token_store(store).ok());

    auto valid = get_oauth_access_token("work", oauth_account("a-cache", "valid@x"), fake.runtime());
    EXPECT_EQ(*valid, "AT-valid");
    // With no refresh token and no prompt, all three addresses end in the same message, which
    // names the address that was looked up.
    for (const std::string address : {"edge@x", "noexpiry@x", "absent@x"}) {
        auto result = get_oauth_access_token("work", oauth_account("a-cache", address), fake.runtime());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Authentication failed for account 'work' (" + address +
                                      "). No valid cached OAuth2 token found, and execution is non-interactive (cannot "
                                      "run device code flow). Please run qel interactively first.");
    }
    EXPECT_TRUE(stub.requests("a-cache").empty());  // no refresh token anywhere: no request
    // Without a refresh token no refresh is tried, so there is no warning about a failed one
    // either.
    EXPECT_EQ(fake.err.str(), "");
}

TEST_F(OAuthStubTest, RefreshStoresTheNewTokenAndKeepsTheOldRefreshToken) {
    stub.script("a-refresh", {{"token", {token({{"access_token", "AT-refreshed"}})}}});
    TokenStore store;
    // Ten seconds left is below the five-minute limit, which forces a refresh. The token holds a
    // space, a plus, a slash and an equals sign so that wrong form encoding would show.
    store.accounts["user@example.com"] = {"AT-old", "RT old+/=", fixed_now + 10};
    store.accounts["other@x"] = {"AT-other", "RT-other", 7};
    ASSERT_TRUE(save_token_store(store).ok());

    auto result = get_oauth_access_token("work", oauth_account("a-refresh"), fake.runtime());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, "AT-refreshed");
    auto requests = stub.requests("a-refresh");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["content_type"], "application/x-www-form-urlencoded");
    EXPECT_TRUE(requests[0]["body"].get<std::string>().starts_with(
        "grant_type=refresh_token&client_id=client-123&refresh_token=RT+old%2B%2F%3D&scope=https%3A%2F%2F"));
    // The scope is the fourth field, after grant_type, client_id and refresh_token.
    EXPECT_EQ(form_of(requests[0])[3].second, oauth_scope());

    auto saved = load_token_store();
    // The reply named neither a refresh token nor a lifetime, so the old refresh token stays and
    // the expiry is set 3600 seconds ahead.
    EXPECT_EQ(saved.accounts.at("user@example.com"), (TokenCache{"AT-refreshed", "RT old+/=", fixed_now + 3600}));
    EXPECT_EQ(saved.accounts.at("other@x"), (TokenCache{"AT-other", "RT-other", 7}));
}

// A refresh token the server replaced but that could not be saved is said on standard error (the
// stored one may no longer work); an unchanged one that could not be saved needs no word.
TEST_F(OAuthStubTest, ARotatedRefreshTokenThatCannotBeSavedIsReported) {
    // The first reply replaces the refresh token and the second does not mention one, which gives
    // the two cases to tell apart.
    stub.script("a-rotate", {{"token", {token({{"access_token", "AT-new"}, {"refresh_token", "RT-new"}}),
                                        token({{"access_token", "AT-new2"}})}}});
    TokenStore store;
    store.accounts["user@example.com"] = {"AT-old", "RT-old", fixed_now - 1};
    ASSERT_TRUE(save_token_store(store).ok());
    {
        // No file can grow past zero bytes: reading the store works, writing it does not (even as root).
        struct rlimit old_limit {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Exceeding the size limit raises SIGXFSZ, which by default ends the process. When it is
        // ignored, the write fails with an error that the code can handle.
        auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit none = old_limit;
        // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
        // without special rights.
        none.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
        auto rotated = get_oauth_access_token("work", oauth_account("a-rotate"), fake.runtime());
        // A separate runtime keeps the error output of the two calls apart. The first save failed,
        // so this second call again starts from the expired token and RT-old.
        FakeRuntime same;
        auto kept = get_oauth_access_token("work", oauth_account("a-rotate"), same.runtime());
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::signal(SIGXFSZ, old_handler);
        // The results are checked only after the limit and the signal handler are restored,
        // because a failing assertion leaves the test at once and would carry both into later
        // tests.
        ASSERT_TRUE(rotated.ok()) << rotated.error();
        EXPECT_EQ(*rotated, "AT-new");
        ASSERT_TRUE(kept.ok()) << kept.error();
        EXPECT_EQ(same.err.str(), "");
    }
    const std::string warning = fake.err.str();
    EXPECT_TRUE(warning.starts_with("Warning: The server issued a new OAuth2 refresh token for account 'work', but "
                                    "it could not be saved: Failed to write tokens file "))
        << warning;
    EXPECT_TRUE(warning.ends_with("Later runs may need a new sign-in ('qel account auth work').\n")) << warning;
    // The warning must not contain the new refresh token itself.
    EXPECT_EQ(warning.find("RT-new"), std::string::npos);
    // The failed writes must leave the old store complete, not cut short or empty.
    EXPECT_EQ(load_token_store(), store);
}

TEST_F(OAuthStubTest, FailedRefreshWarnsThenSignsInOrFails) {
    // Kept as raw text because the warning repeats the body of the reply exactly as received.
    const std::string refusal = R"({"error":"invalid_grant","error_description":"expired"})";
    stub.script("a-fail", {{"token", {{{"status", 400}, {"body", refusal}}}}});
    TokenStore store;
    store.accounts["user@example.com"] = {"AT-old", "RT-old", fixed_now - 1};
    ASSERT_TRUE(save_token_store(store).ok());

    // The prompt is off by default, so the refused refresh leads to the non-interactive error.
    auto result = get_oauth_access_token("work", oauth_account("a-fail"), fake.runtime());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Authentication failed for account 'work' (user@example.com)."));
    EXPECT_EQ(fake.err.str(),
              "Warning: Failed to refresh OAuth2 token dynamically: Token refresh failed (Status 400 Bad Request): " +
                  refusal + "\n");
    EXPECT_EQ(load_token_store(), store);  // a failed refresh changes nothing

    // With a person at the terminal the sign-in follows, in text form.
    stub.script("a-fail2", {{"token", {{{"status", 400}, {"body", refusal}},
                                      token({{"access_token", "AT-signed-in"}, {"expires_in", 60}})}},
                           {"devicecode", {device_code()}}});
    FakeRuntime interactive;
    interactive.prompt = true;
    auto signed_in = get_oauth_access_token("work", oauth_account("a-fail2"), interactive.runtime());
    ASSERT_TRUE(signed_in.ok()) << signed_in.error();
    EXPECT_EQ(*signed_in, "AT-signed-in");
    EXPECT_EQ(interactive.err.str(),
              "Warning: Failed to refresh OAuth2 token dynamically: Token refresh failed (Status 400 Bad Request): " +
                  refusal + "\n");
    EXPECT_TRUE(interactive.out.str().starts_with("Authenticating account 'work' via Microsoft Device Code Flow...\n"));
    EXPECT_TRUE(interactive.out.str().ends_with("Authentication successful! Token saved for account 'work'.\n"));
    // A sign-in replaces the whole entry. Its reply has no refresh token, so RT-old is dropped,
    // whereas a successful refresh would have kept it.
    EXPECT_EQ(load_token_store().accounts.at("user@example.com"), (TokenCache{"AT-signed-in", std::nullopt, fixed_now + 60}));
}

TEST_F(OAuthStubTest, DebugLogNeverShowsTokensOrCodes) {
    stub.script("a-log", {{"token", {token({{"access_token", "AT-SECRET-1"}, {"refresh_token", "RT-SECRET-2"}})}}});
    stub.script("a-log2", {{"devicecode", {device_code()}}, {"token", {pending(), token({{"access_token", "AT-SECRET-3"}})}}});
    TokenStore store;
    // A token that expires right now is due for a refresh, so the first call goes through the
    // refresh path and its log messages.
    store.accounts["user@example.com"] = {"AT-SECRET-0", "RT-SECRET-0", fixed_now};
    ASSERT_TRUE(save_token_store(store).ok());
    const auto log = config.path() / "debug.log";
    // The log's state is shared by the process, so it is reset both before this test sets its own
    // file and after the flows have run.
    platform::reset_debug_log_for_tests();
    {
        // Both variables are cleared just for the set-up, so that values from the surrounding
        // environment play no part in it.
        ScopedEnv quiet("QEL_DEBUG", std::nullopt);
        quiet.set("QEL_LOG_FILE", std::nullopt);
        platform::init_debug_log(false, log.string());
    }
    ASSERT_TRUE(get_oauth_access_token("work", oauth_account("a-log"), fake.runtime()).ok());
    ASSERT_TRUE(get_oauth_access_token("work", oauth_account("a-log"), fake.runtime()).ok());  // now cached
    ASSERT_TRUE(run_device_code_flow("work", oauth_account("a-log2", "b@x"), true, true, fake.runtime()).ok());
    platform::reset_debug_log_for_tests();
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[DEBUG] [oauth] OAuth2 token refreshed successfully (expires in 3600s)\n"), std::string::npos);
    // The second call finds the full 3600 seconds left because the fake wall clock has not moved
    // since the refresh.
    EXPECT_NE(text.str().find("[DEBUG] [oauth] valid cached OAuth2 token found for 'user@example.com' (expires in 3600s)\n"),
              std::string::npos);
    // The access tokens, refresh tokens and device code used here all contain SECRET, so one
    // search covers them. The user code does not and is searched for separately.
    for (const char* secret : {"SECRET", "ABCD-EFGH"}) EXPECT_EQ(text.str().find(secret), std::string::npos) << text.str();
}

TEST(OAuthSettings, ClientIdTenantAndEndpoints) {
    ScopedEnv env;
    env.set("QEL_OAUTH_CLIENT_ID", std::nullopt).set("QEL_OAUTH_TENANT_ID", std::nullopt).set("QEL_IDENTITY_URL", std::nullopt);
    EmailConfig account;
    EXPECT_EQ(resolve_oauth_client_id(account), "00000000-0000-0000-0000-000000000000");
    // With neither an account setting nor a variable, the tenant falls back to "common".
    EXPECT_EQ(resolve_oauth_tenant(account), "common");
    EXPECT_EQ(oauth_token_url("common"), "https://login.microsoftonline.com/common/oauth2/v2.0/token");
    EXPECT_EQ(oauth_device_code_url("common"), "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode");
    env.set("QEL_OAUTH_CLIENT_ID", "").set("QEL_OAUTH_TENANT_ID", " t ");
    EXPECT_EQ(resolve_oauth_client_id(account), "");
    // The value is taken from the variable as it stands, with the spaces round it kept.
    EXPECT_EQ(resolve_oauth_tenant(account), " t ");
    // The account's own settings win over variables that are still set, and they are not trimmed
    // either.
    account.client_id = " own ";
    account.tenant_id = "contoso";
    EXPECT_EQ(resolve_oauth_client_id(account), " own ");
    EXPECT_EQ(resolve_oauth_tenant(account), "contoso");
}

TEST(OAuthSettings, TokenResponseReader) {
    const struct {
        std::string body;
        // Either the three fields joined by bars, with a dash for an absent one, or the error
        // text. Null counts as absent, so the second row gives a|-|-. Unknown keys such as x in
        // the first row are ignored.
        std::string outcome;
    } cases[] = {
        {R"({"access_token":"a","refresh_token":"r","expires_in":5,"x":[1]})", "a|r|5"},
        {R"({"access_token":"a","refresh_token":null,"expires_in":null})", "a|-|-"},
        {R"({"token_type":"Bearer"})", "missing field `access_token`"},
        {R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token`"},
        {R"({"access_token":"a","expires_in":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"access_token":"a","expires_in":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"access_token":"a","expires_in":"60"})", "invalid type: string \"60\", expected u64"},
        {R"({"access_token":7})", "invalid type: integer `7`, expected a string"},
        {R"("text")", "invalid type: string \"text\", expected struct TokenResponse"},
        {"{\"access_token\":\n", "invalid JSON at line 2 column 0"},
        {R"({"access_token":"a","expires_in":1e400})", "number out of range"},
    };
    for (const auto& c : cases) {
        // These errors come without the "Failed to parse token response: " prefix that the device
        // code flow puts in front of them.
        auto parsed = parse_token_response(c.body);
        // The fields may be read only after a successful parse, so the choice between them and the
        // error is made first.
        std::string outcome = parsed.ok() ? parsed->access_token + "|" + parsed->refresh_token.value_or("-") + "|" +
                                                (parsed->expires_in ? std::to_string(*parsed->expires_in) : "-")
                                          : parsed.error();
        EXPECT_EQ(outcome, c.outcome) << c.body;
    }
}

}  // namespace
}  // namespace qel::config
