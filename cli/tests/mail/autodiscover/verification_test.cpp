// Verification without servers: the demo shortcut, credential problems found before any
// connection, the SMTP failure messages and the report's two forms.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mail/autodiscover/verification.hpp"
#include "test_support.hpp"

namespace qel::autodiscover {
namespace {

// Describes an account on loopback port 1, where no mail server is expected, so a check that did
// try to connect would report a connection error and not the credential message a test looks for.
config::EmailConfig account(const std::string& name, const std::string& email) {
    config::EmailConfig a;
    a.name = name;
    a.username = email;
    a.imap_host = "127.0.0.1";
    a.imap_port = 1;
    a.smtp_host = "127.0.0.1";
    a.smtp_port = 1;
    return a;
}

TEST(Verification, DemoIsSimulated) {
    auto demo = account("demo", "demo@qel.example");
    // These ports show up again in the report, whereas the host is given as "demo" instead of the
    // loopback address and the latency is a fixed 1.
    demo.imap_port = 993;
    demo.smtp_port = 587;
    VerificationReport r = verify_account_settings(demo);
    EXPECT_TRUE(r.all_passed);
    EXPECT_EQ(r.imap, (ServiceCheck{true, "demo", 993, "Simulated demo mode IMAP verified", 1}));
    EXPECT_EQ(r.smtp, (ServiceCheck{true, "demo", 587, "Simulated demo mode SMTP verified", 1}));
}

TEST(Verification, MissingCredentialFailsBothChecksWithoutConnecting) {
    // The variable name comes from the account name, upper-cased and with '-' turned into '_':
    // my-gmail gives QEL_PASS_MY_GMAIL. It has to be unset, or a value from the environment could
    // serve as the credential.
    test::ScopedEnv env("QEL_PASS_MY_GMAIL", std::nullopt);
    auto a = account("my-gmail", "me@gmail.com");
    a.imap_host = "demo";  // IMAP simulated, SMTP real (but never reached)
    VerificationReport r = verify_account_settings(a);
    EXPECT_TRUE(r.imap.ok);
    EXPECT_FALSE(r.smtp.ok);
    EXPECT_FALSE(r.all_passed);
    // The wording follows the provider preset: for gmail.com the credential is an App Password,
    // with the article "an".
    EXPECT_EQ(r.smtp.message,
              "App Password missing for account 'my-gmail'. Provide an App Password via 'qel account add my-gmail "
              "--password' or set env var QEL_PASS_MY_GMAIL.");
    EXPECT_EQ(r.smtp.host, "127.0.0.1");

    // No preset covers example.org, so the plain wording is used. Neither service is simulated
    // this time, so both checks report the same problem.
    auto plain = account("work", "me@example.org");
    r = verify_account_settings(plain);
    EXPECT_FALSE(r.imap.ok);
    EXPECT_EQ(r.imap.message,
              "Password missing for account 'work'. Provide a password via 'qel account add work --password' or set "
              "env var QEL_PASS_WORK.");
    EXPECT_EQ(r.smtp.message, r.imap.message);
}

TEST(Verification, PasswordResolutionErrors) {
    test::ScopedEnv env("QEL_PASS_WORK", std::nullopt);
    auto a = account("work", "me@example.org");
    // A password set to this text refers to the environment; with the variable unset that is a
    // resolution error, worded differently from a missing password.
    a.password = "ENV_VARS";
    VerificationReport r = verify_account_settings(a);
    EXPECT_EQ(r.imap.message.rfind("Password resolution error: Account 'work' specifies password", 0), 0u)
        << r.imap.message;
    EXPECT_EQ(r.smtp.message, r.imap.message);
}

// The advice follows the error's kind (set by the SMTP layer from the server's reply), never
// words or digits found elsewhere in the text.
TEST(Verification, SmtpFailureMessages) {
    struct Case {
        const char* error;
        ErrorKind kind;
        // Ends up in brackets in the message about the REST fallback; with an empty hint
        // SmtpAuthDisabled gets the general note instead.
        const char* hint;
        const char* suffix;
    };
    // The last two rows carry 5.7.139 in a mailbox name and 535 as a port number. Their kinds are
    // Other and ConnectionLost, so they must still get no advice.
    const Case cases[] = {
        {"permanent error (535): 5.7.139 Authentication unsuccessful", ErrorKind::SmtpAuthDisabled, "",
         "\nNote: Authenticated SMTP (SMTP AUTH) is disabled by Microsoft"},
        {"SmtpClientAuthentication is disabled for the Tenant", ErrorKind::SmtpAuthDisabled,
         "outlook.office.com: HTTP 401 Unauthorized",
         "\nMicrosoft REST API fallback also failed (outlook.office.com: HTTP 401 Unauthorized)"},
        {"permanent error (535): 5.7.8 bad credentials", ErrorKind::SmtpAuthFailed, "",
         "\nTroubleshooting: Check that your username/password"},
        {"internal client error: no compatible authentication mechanism was found", ErrorKind::SmtpAuthFailed, "",
         "\nTroubleshooting:"},
        {"Failed to resolve hostname: x", ErrorKind::Other, "", ""},
        {"permanent error (550): no mailbox 5.7.139@example.org", ErrorKind::Other, "", ""},
        {"network error: Failed to connect to mx (10.0.0.1:535): Connection refused", ErrorKind::ConnectionLost, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string m = smtp_failure_message(ErrorText(c.error, c.kind), c.hint);
        const std::string head = std::string("SMTP connection error: ") + c.error;
        ASSERT_EQ(m.rfind(head, 0), 0u) << m;
        // An empty suffix means the message must end with the error. Otherwise only the start of
        // the advice is compared, so its later text may change.
        if (*c.suffix == '\0') {
            EXPECT_EQ(m, head);
        } else {
            EXPECT_EQ(m.substr(head.size(), std::string(c.suffix).size()), c.suffix);
        }
    }
}

TEST(Verification, ReportForms) {
    VerificationReport r;
    r.account_name = "work";
    r.email = "me@example.org";
    r.imap = {true, "imap.example.org", 993, "Connected and authenticated successfully", 42};
    // The line break in this message shows how the two forms differ: the text report puts the
    // second line on its own, indented by six blanks, with the time after the first line, while
    // JSON keeps one string with the break escaped.
    r.smtp = {false, "smtp.example.org", 587, "SMTP connection error: x\nTroubleshooting: y", 7};
    r.all_passed = false;
    EXPECT_EQ(print_verification_report(r),
              "Verifying account 'work' (me@example.org)...\n"
              "  [✓] IMAP (imap.example.org:993): Connected and authenticated successfully (42ms)\n"
              "  [✗] SMTP (smtp.example.org:587): SMTP connection error: x (7ms)\n      Troubleshooting: y\n"
              "Account verification failed.\n");
    std::string json;
    write_verification_report_json(json, r);
    EXPECT_EQ(json,
              R"({"account_name":"work","email":"me@example.org","all_passed":false,)"
              R"("imap":{"ok":true,"host":"imap.example.org","port":993,"message":"Connected and authenticated successfully","latency_ms":42},)"
              R"("smtp":{"ok":false,"host":"smtp.example.org","port":587,"message":"SMTP connection error: x\nTroubleshooting: y","latency_ms":7}})");
    // A hint after an empty line keeps its empty line, and the time stays with the check.
    r.imap = {false, "imap.example.org", 993, "LOGIN failed\n\nTo sign in again: qel account auth work", 622};
    EXPECT_NE(print_verification_report(r).find("  [✗] IMAP (imap.example.org:993): LOGIN failed (622ms)\n\n"
                                                "      To sign in again: qel account auth work\n"),
              std::string::npos)
        << print_verification_report(r);
    // The closing line follows this flag alone: both checks are still marked as failed here.
    r.all_passed = true;
    EXPECT_NE(print_verification_report(r).find("Account verification succeeded.\n"), std::string::npos);
    // A refused login is named beside the words, after the fields there were.
    r.imap.login_refused = true;
    // The kind field is written only when login_refused is set; the JSON compared earlier, from
    // checks without it, has no such field.
    EXPECT_EQ(service_check_json(r.imap).dump(),
              R"({"ok":false,"host":"imap.example.org","port":993,"message":"LOGIN failed\n\nTo sign in again: qel account auth work","latency_ms":622,"kind":"login_refused"})");
}

}  // namespace
}  // namespace qel::autodiscover
