// The Outlook REST send against the loopback HTTPS echo server (tests/test_send_rest.py runs
// this suite with the servers' environment; plain ctest skips it).
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mail/send/outlook_rest.hpp"
#include "test_support.hpp"

namespace s = qel::mail::send;

namespace {

// getenv gives null for an unset variable, which a std::string must not be built from; unset and
// empty therefore look the same to callers.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

class SendIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip also leaves SetUp, and the test body does not run, so base_ is never used
        // without a port.
        if (env("QEL_TEST_SCRIPTED_HTTPS_PORT").empty()) GTEST_SKIP() << "test servers not running";
        base_ = "https://localhost:" + env("QEL_TEST_SCRIPTED_HTTPS_PORT");
    }
    std::string base_;
};

TEST_F(SendIntegration, OutlookRestPostsTheDocumentWithTheToken) {
    qel::test::TempDir dir;
    // The length is given because the content has a zero byte, at which a plain literal would end.
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the request is built.
    std::ofstream((dir / "r\xc3\xa9sum\xc3\xa9.pdf").string(), std::ios::binary) << std::string("%PDF\0x", 6);
    qel::test::ScopedEnv endpoint("QEL_OUTLOOK_REST_URL", base_);
    s::OutgoingMail message;
    message.to = "a@example.org, Bob <b@example.org>";
    message.cc = "c@example.org";
    message.subject = "Hi";
    message.body = "plain";
    message.attachments = {(dir / "r\xc3\xa9sum\xc3\xa9.pdf").string()};
    auto document = s::build_outlook_rest_request(message);
    ASSERT_TRUE(document.ok());
    // The URL is asked for while the variable above is set, and so points at the test server.
    auto response = s::standard_json_poster()(s::outlook_sendmail_url(), "tok-9", *document, s::kOutlookRestTimeout);
    ASSERT_TRUE(response.ok()) << response.error();
    auto echo = nlohmann::json::parse(response->body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["path"], "/api/v2.0/me/sendmail");
    EXPECT_EQ(echo["authorization"], "Bearer tok-9");
    // The server returns the posted body as a string inside its own JSON, hence the second parse.
    auto sent = nlohmann::json::parse(echo["body"].get<std::string>());
    EXPECT_EQ(sent, *document);
    // Base64 of all six bytes; a read that stopped at the zero byte would give a shorter text.
    EXPECT_EQ(sent["Message"]["Attachments"][0]["ContentBytes"], "JVBERgB4");
    EXPECT_EQ(sent["Message"]["Body"]["ContentType"], "Text");
    EXPECT_TRUE(s::send_via_outlook_rest("tok-9", message).ok());
}

TEST_F(SendIntegration, OutlookRestErrors) {
    s::OutgoingMail message;
    message.to = "a@example.org";
    message.subject = "Hi";
    message.body = "plain";
    {
        qel::test::ScopedEnv endpoint("QEL_OUTLOOK_REST_URL", base_ + "/status/401");
        auto sent = s::send_via_outlook_rest("tok", message);
        ASSERT_FALSE(sent.ok());
        // The prefix stops at the opening brace, because the rest is the server's own answer.
        std::string prefix = "Microsoft API email sending failed: Endpoint " + base_ +
                             "/status/401/api/v2.0/me/sendmail returned status 401 Unauthorized: {";
        EXPECT_EQ(sent.error().rfind(prefix, 0), 0u) << sent.error();
    }
    {
        // Port 1 is expected to have no listener, so the connection itself fails. Only the start
        // of the error is compared, as the reason after it comes from the transport.
        qel::test::ScopedEnv endpoint("QEL_OUTLOOK_REST_URL", std::string("https://localhost:1"));
        auto sent = s::send_via_outlook_rest("tok", message);
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error().rfind("Microsoft API email sending failed: HTTP request to "
                                     "https://localhost:1/api/v2.0/me/sendmail failed: ",
                                     0),
                  0u)
            << sent.error();
    }
}

}  // namespace
