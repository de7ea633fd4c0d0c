// The IMAP session against the loopback Dovecot and the scripted fault servers. Runs when the
// servers' environment is present (tests/net/test_net_integration.py starts them); otherwise
// the tests are skipped.

#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.hpp"
#include "config/tokens.hpp"
#include "mail/imap/folders.hpp"
#include "test_support.hpp"
#include "mail/imap/session.hpp"
#include "utils/debug_log.hpp"

namespace qel::imap {
namespace {

std::string env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

config::EmailConfig account_on(const std::string& host, const std::string& port_variable,
                               const std::optional<std::string>& password = "alice-pw") {
    config::EmailConfig account;
    account.name = "work";
    account.imap_host = host;
    account.imap_port = static_cast<uint16_t>(std::stoi(env(port_variable)));
    account.smtp_host = host;
    account.username = "alice@example.test";
    account.password = password;
    account.timeout = 10;
    return account;
}

class ImapIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("QEL_TEST_CA_FILE").empty()) GTEST_SKIP() << "test servers not running";
    }
};

TEST_F(ImapIntegration, SessionCommandsAgainstDovecot) {
    auto session = connect_imap(account_on("localhost", "QEL_TEST_IMAPS_PORT"));
    ASSERT_TRUE(session.ok()) << session.error();
    Client& c = **session;

    auto folders = c.list("", "*");
    ASSERT_TRUE(folders.ok());
    bool has_trash = false;
    for (const auto& f : *folders) has_trash |= f.name == "Trash" && f.has_attribute("\\Trash");
    EXPECT_TRUE(has_trash);

    const std::string subject = "integration " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string message = "From: bob@example.test\r\nTo: alice@example.test\r\nSubject: " + subject +
                                "\r\nMessage-ID: <" + subject.substr(12) + "@example.test>\r\n\r\nHello \xc3\xbc\r\n";
    ASSERT_TRUE(c.append("INBOX", "(\\Seen)", message).ok());

    auto inbox = c.select("INBOX");
    ASSERT_TRUE(inbox.ok());
    EXPECT_TRUE(inbox->uid_validity.has_value());
    Command criteria("SUBJECT");
    criteria.sp().astring(subject);
    auto found = c.search(criteria, true);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    const std::string uid = std::to_string(found->front());

    std::string body;
    bool seen = false;
    ASSERT_TRUE(c.fetch(uid, "(UID FLAGS BODY.PEEK[])", true, [&](FetchItem& item) {
                     if (const std::string* b = item.body("BODY[]")) body = *b;
                     seen = item.has_flag("\\Seen");
                 }).ok());
    EXPECT_EQ(body, message);
    EXPECT_TRUE(seen);

    ASSERT_TRUE(c.store(uid, "+FLAGS.SILENT", "(\\Flagged)", true).ok());
    ASSERT_TRUE(c.copy(uid, "Archive", true).ok());
    ASSERT_TRUE(c.store(uid, "+FLAGS.SILENT", "(\\Deleted)", true).ok());
    ASSERT_TRUE(c.has_capability("UIDPLUS"));
    ASSERT_TRUE(c.uid_expunge(uid).ok());
    auto gone = c.search(criteria, true);
    ASSERT_TRUE(gone.ok());
    EXPECT_TRUE(gone->empty());
    EXPECT_TRUE(c.logout().ok());

    auto names = list_server_folders(account_on("127.0.0.1", "QEL_TEST_IMAPS_PORT"));
    ASSERT_TRUE(names.ok()) << names.error();
    EXPECT_NE(std::find(names->begin(), names->end(), "Sent"), names->end());
}

TEST_F(ImapIntegration, LoginFailures) {
    auto wrong = connect_imap(account_on("127.0.0.1", "QEL_TEST_IMAPS_PORT", "not-the-password"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().rfind("NO Response: [AUTHENTICATIONFAILED]", 0), 0u) << wrong.error();
    EXPECT_NE(wrong.error().find("Possible Causes & Troubleshooting:"), std::string::npos);

    auto missing = connect_imap(account_on("127.0.0.1", "QEL_TEST_IMAPS_PORT", std::nullopt));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "Password missing for account 'work'. Set QEL_PASS_WORK, password_enc, password_cmd, or password in "
              "configuration.");

    auto bad_char = connect_imap(account_on("127.0.0.1", "QEL_TEST_IMAPS_PORT", "line\nbreak"));
    ASSERT_FALSE(bad_char.ok());
    EXPECT_EQ(bad_char.error(), "Invalid character in input: '\\n'");
}

TEST_F(ImapIntegration, Xoauth2LoginWithStoredToken) {
    test::TempDir dir;
    test::ScopedEnv env_scope("QEL_CONFIG_DIR", dir.path().string());
    config::TokenStore store;
    store.accounts["alice@example.test"] = config::TokenCache{"alice-token", std::nullopt, base::unix_now() + 3600};
    ASSERT_TRUE(config::save_token_store(store).ok());

    auto account = account_on("127.0.0.1", "QEL_TEST_IMAPS_PORT", std::nullopt);
    account.oauth2 = true;
    auto session = connect_imap(account);
    ASSERT_TRUE(session.ok()) << session.error();
    EXPECT_TRUE((*session)->select("INBOX").ok());

    store.accounts["alice@example.test"].access_token = "wrong-token";
    ASSERT_TRUE(config::save_token_store(store).ok());
    testing::internal::CaptureStderr();
    auto refused = connect_imap(account);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("NO Response: ", 0), 0u) << refused.error();
    EXPECT_EQ(err.rfind("\nOAuth2 Error Challenge from server: ", 0), 0u) << err;
}

TEST_F(ImapIntegration, ScriptedServerFaults) {
    auto dropped = connect_imap(account_on("127.0.0.1", "QEL_TEST_SCRIPTED_IMAP_DROP_ON_LOGIN_PORT"));
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error(), "Connection lost: The IMAP server unexpectedly terminated the session.");

    auto garbage = connect_imap(account_on("127.0.0.1", "QEL_TEST_SCRIPTED_IMAP_GARBAGE_STATUS_PORT"));
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.error(), "Protocol Parsing Error: Unable to parse status response.\n  Raw Response: this is not IMAP\r\n");

    auto refused = connect_imap(account_on("127.0.0.1", "QEL_TEST_SCRIPTED_IMAP_LOGIN_REFUSED_PORT"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "NO Response: [ALERT] Account locked by administrator");

    auto names = list_server_folders(account_on("127.0.0.1", "QEL_TEST_SCRIPTED_IMAP_NON_UTF8_PORT"));
    ASSERT_TRUE(names.ok()) << names.error();
    EXPECT_EQ(*names, (std::vector<std::string>{"Caf\xe9", "INBOX"}));
}

}  // namespace
}  // namespace qel::imap
