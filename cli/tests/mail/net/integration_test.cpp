// Integration tests against the loopback test servers (tests/servers/). They run when the
// servers' environment is present (tests/net/test_net_integration.py starts the servers and
// runs these tests); otherwise they are skipped.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "mail/net/https.hpp"
#include "mail/net/race.hpp"
#include "mail/net/resolve.hpp"
#include "mail/net/smtp_probe.hpp"
#include "mail/net/smtp_session.hpp"
#include "net_test_support.hpp"

namespace qel::net {
namespace {

using namespace std::chrono_literals;
using test::DebugCapture;

// An unset variable reads as an empty string. SetUp relies on this to detect absent servers, and a
// std::string must not be built from a null pointer.
std::string env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

// TLS_OK, for example, reads QEL_TEST_SCRIPTED_TLS_OK_PORT. If the variable is unset, std::stoi
// throws on the empty string, so the test fails at once instead of connecting to port 0.
uint16_t port_of(const std::string& scenario) {
    return static_cast<uint16_t>(std::stoi(env("QEL_TEST_SCRIPTED_" + scenario + "_PORT")));
}

uint16_t env_port(const std::string& name) { return static_cast<uint16_t>(std::stoi(env(name))); }

SocketAddress v4(uint16_t port) { return *SocketAddress::from_ip("127.0.0.1", port); }
SocketAddress v6(uint16_t port) { return *SocketAddress::from_ip("::1", port); }

// Binary mode keeps CRLF line ends as stored, which the message comparisons need. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The captured messages whose raw text contains `marker`, waiting a little for the sink.
std::vector<std::string> captured_with(const std::string& marker) {
    std::vector<std::string> found;
    // Up to 100 passes with 20 ms between them, so about two seconds before an empty list is
    // returned. The loop ends after the first pass that finds a match, so a second copy stored
    // later would not be counted.
    for (int i = 0; i < 100 && found.empty(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(env("QEL_TEST_CAPTURE_DIR"))) {
            if (entry.path().extension() != ".eml") continue;
            std::string raw = read_file(entry.path());
            if (raw.find(marker) == std::string::npos) continue;
            auto meta = entry.path();
            // The metadata sits beside the message under the same name, x.json for x.eml. It goes
            // in front of the raw text, so a single search can look for envelope details and
            // message content alike. The path is copied first because replace_extension changes it
            // in place.
            found.push_back(read_file(meta.replace_extension(".json")) + raw);
        }
        if (found.empty()) std::this_thread::sleep_for(20ms);
    }
    return found;
}

// Takes the log's file name, such as smtp_login_only, in lower case, while port_of takes the
// upper-case form. The log covers all sessions on that scenario's server, not just those of the
// calling test.
std::string transcript(const std::string& scenario) {
    return read_file(std::filesystem::path(env("QEL_TEST_TRANSCRIPT_DIR")) / (scenario + ".log"));
}

// The clock reading makes the marker differ between rounds and tests, so captured_with does not
// pick up a message that another one left in the shared capture directory.
std::string unique_marker(const char* name) {
    return std::string(name) + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Shared setup for the tests below: it skips them without servers, makes the test CA the trusted
// one, and offers helpers to steer name lookup and build accounts. Tests that install a resolver
// need no cleanup of their own.
class NetIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so the port helpers are
        // not called with their variables unset.
        if (env("QEL_TEST_CA_FILE").empty()) GTEST_SKIP() << "test servers not running";
        env_.set("SSL_CERT_FILE", env("QEL_TEST_CA_FILE"));
        env_.set("SSL_CERT_DIR", std::nullopt);
        // Built after SSL_CERT_FILE is set, because the settings depend on that variable, as
        // TlsTrustsOnlyConfiguredRoots shows. The result is dereferenced unchecked.
        tls_ = *make_tls_client_config();
    }
    // Runs even when an ASSERT leaves the test body early, so a resolver installed by one test
    // does not leak into the next.
    void TearDown() override { set_host_resolver_for_tests(nullptr); }

    // "localhost" resolves to these addresses while the test runs.
    void resolve_localhost_to(std::vector<SocketAddress> addresses) {
        // The address list is captured by value because the lambda stays installed after this
        // function returns. Any name other than localhost fails, which also serves as the
        // unknown-host case.
        set_host_resolver_for_tests([addresses](const std::string& host, uint16_t port) -> Result<std::vector<SocketAddress>> {
            if (host != "localhost") return make_error("Name or service not known");
            std::vector<SocketAddress> out;
            // An address with a nonzero port keeps it, and port 0 takes the requested one. So
            // v6(port_of("SILENT")) and v4(port_of("TLS_OK")) can lead to two different servers
            // although the caller asks for localhost:993.
            for (const auto& a : addresses) out.push_back(*SocketAddress::from_ip(a.ip_text(), a.port() ? a.port() : port));
            return out;
        });
    }

    // Carries no password or token; the tests pass those separately as credentials. Tests that
    // need OAuth2 set the flag on the returned copy.
    config::EmailConfig account(const std::string& host, uint16_t port) {
        config::EmailConfig a;
        a.name = "work";
        a.username = "alice@example.test";
        a.smtp_host = host;
        a.smtp_port = port;
        return a;
    }

    qel::test::ScopedEnv env_;
    TlsClientConfig tls_;
};

// --- TLS -------------------------------------------------------------------------------------

TEST_F(NetIntegration, TlsStreamVerifiesAndCarriesLines) {
    // Settings built up front, and settings the first handshake builds and the later ones share.
    const TlsClientConfig deferred = deferred_tls_client_config();
    // The address says where the socket connects, and the host is the name the certificate is
    // checked against. The rows cover a DNS name and IP literals of both families, since a
    // certificate lists names and IP addresses as different kinds of entry.
    for (const auto& [address, host, config] :
         {std::tuple{v4(port_of("TLS_OK")), std::string("localhost"), tls_},
          std::tuple{v6(port_of("TLS_OK")), std::string("::1"), tls_},
          std::tuple{v4(port_of("TLS_OK")), std::string("127.0.0.1"), tls_},
          std::tuple{v4(port_of("TLS_OK")), std::string("localhost"), deferred},
          std::tuple{v6(port_of("TLS_OK")), std::string("::1"), deferred}}) {
        auto stream = connect_tls_with_timeout(address, host, 5s, config);
        ASSERT_TRUE(stream) << stream.error();
        LineReader reader(*stream);
        auto greeting = reader.read_line();
        ASSERT_TRUE(greeting);
        EXPECT_TRUE(greeting->starts_with("220 ")) << *greeting;
        ASSERT_TRUE(stream->write_all("NOOP\r\n"));
        auto reply = reader.read_line();
        ASSERT_TRUE(reply);
        // read_line hands back the line with its CRLF still attached, so comparisons with a whole
        // line must include it.
        EXPECT_EQ(*reply, "250 2.0.0 OK\r\n");
        stream->close();
    }
}

TEST_F(NetIntegration, TlsRejectsBadCertificatesAndNames) {
    struct Case {
        // An empty reason marks a connection that breaks during the handshake, where no
        // certificate was judged. The checks below derive the expected error kind from it.
        std::string scenario, host, reason;
    };
    const std::vector<Case> cases = {
        {"TLS_WRONG_NAME", "localhost", "certificate verify failed"},
        {"TLS_EXPIRED", "localhost", "certificate has expired"},
        {"TLS_OK", "wrong.example.test", "certificate verify failed"},
        {"TLS_OK", "127.0.0.9", "certificate verify failed"},  // an IP the certificate lacks
        {"RESET", "localhost", ""},
    };
    const TlsClientConfig deferred = deferred_tls_client_config();
    for (const auto& c : cases) {
        for (const auto& config : {tls_, deferred}) {
            auto stream = connect_tls_with_timeout(v4(port_of(c.scenario)), c.host, 5s, config);
            ASSERT_FALSE(stream) << c.scenario;
            EXPECT_TRUE(stream.error().starts_with("TLS handshake failed: ")) << stream.error();
            // Searching for an empty reason succeeds at position 0, so this check says nothing
            // about the RESET row; the two checks after it cover that row.
            EXPECT_NE(stream.error().find(c.reason), std::string::npos) << stream.error();
            const bool certificate = !c.reason.empty();
            EXPECT_EQ(stream.error().kind(), certificate ? ErrorKind::CertificateUntrusted : ErrorKind::ConnectionLost)
                << stream.error();
            // Yields a reason for certificate failures and no value for a lost connection, so
            // callers can tell the two apart without parsing the message.
            EXPECT_EQ(certificate_failure_reason(stream.error()).has_value(), certificate) << stream.error();
        }
    }
    // Through the race of several addresses, the kind and the reason stay.
    resolve_localhost_to({v6(port_of("TLS_EXPIRED")), v4(port_of("TLS_EXPIRED"))});
    // Both candidates present the expired certificate, so the race has no winner and must pass on
    // an attempt's error with its kind intact.
    auto raced = race_tls_connect_to_host("localhost", port_of("TLS_EXPIRED"), 5s, tls_);
    ASSERT_FALSE(raced);
    EXPECT_TRUE(raced.error().is(ErrorKind::CertificateUntrusted)) << raced.error();
    EXPECT_EQ(certificate_failure_reason(raced.error()), "certificate has expired");
}

TEST_F(NetIntegration, TlsTrustsOnlyConfiguredRoots) {
    // Overrides the test CA from SetUp and has to stay in scope through the loop: deferred
    // settings are built in the handshake, so the variable must still hold this path then. The
    // fixture's tls_ already trusts the test CA and would be of no use here.
    qel::test::ScopedEnv no_test_ca("SSL_CERT_FILE", "/nonexistent/ca.pem");
    for (const auto& system_only : {*make_tls_client_config(), deferred_tls_client_config()}) {
        auto stream = connect_tls_with_timeout(v4(port_of("TLS_OK")), "localhost", 5s, system_only);
        ASSERT_FALSE(stream);
        EXPECT_NE(stream.error().find("certificate verify failed"), std::string::npos) << stream.error();
    }
}

TEST_F(NetIntegration, TlsFailuresSayWhatToDo) {
    struct Case {
        const char* what;
        SocketAddress address;
        std::optional<std::string> ca_file;  // none: the test CA
        std::string advice;                  // empty: no advice at all
    };
    const std::vector<Case> cases = {
        {"unknown authority", v4(port_of("TLS_OK")), "/nonexistent/ca.pem", "SSL_CERT_FILE"},
        {"plain-text SMTP greeting", v4(port_of("SMTP_OK")), std::nullopt,
         " (the server on port " + std::to_string(port_of("SMTP_OK")) + " does not speak TLS"},
        {"wrong name", v4(port_of("TLS_WRONG_NAME")), std::nullopt, ""},
        {"expired", v4(port_of("TLS_EXPIRED")), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Each case sets its own CA file and then makes fresh deferred settings, so nothing built
        // for an earlier case is reused. Cases without a file fall back to the test CA, which
        // leaves the name, the date or the protocol as the cause of failure.
        qel::test::ScopedEnv ca("SSL_CERT_FILE", c.ca_file.value_or(env("QEL_TEST_CA_FILE")));
        auto stream = connect_tls_with_timeout(c.address, "localhost", 5s, deferred_tls_client_config());
        ASSERT_FALSE(stream) << c.what;
        if (!c.advice.empty()) {
            EXPECT_NE(stream.error().find(c.advice), std::string::npos) << c.what << ": " << stream.error();
        } else {
            // Advice about the CA file would mislead here, since trusting another authority cures
            // neither a wrong name nor an expired certificate. Both known pieces of advice must
            // therefore be absent.
            EXPECT_EQ(stream.error().find("SSL_CERT_FILE"), std::string::npos) << c.what << ": " << stream.error();
            EXPECT_EQ(stream.error().find("does not speak TLS"), std::string::npos) << c.what << ": " << stream.error();
        }
    }
}

TEST_F(NetIntegration, SlowHandshakeTimesOut) {
    auto stream = connect_tls_with_timeout(v4(port_of("TLS_SLOW")), "localhost", 1s, tls_);
    ASSERT_FALSE(stream);
    // The text repeats the limit that the caller passed in, here 1s.
    EXPECT_EQ(stream.error(), "TLS handshake timed out after 1s");
}

// --- the race --------------------------------------------------------------------------------

TEST_F(NetIntegration, RaceStaggersPastASilentAddress) {
    // The IPv6 candidate accepts no progress and the IPv4 one works, so the race can be won just
    // by starting the second attempt while the first is still pending.
    resolve_localhost_to({v6(port_of("SILENT")), v4(port_of("TLS_OK"))});
    // With deferred settings the silent attempt builds them, and the winner uses the same.
    for (const auto& config : {tls_, deferred_tls_client_config()}) {
        // Created anew in each round, so the counts of exactly one below refer to a single race.
        DebugCapture log;
        const auto started = std::chrono::steady_clock::now();
        auto winner = race_tls_connect_to_host("localhost", 993, 5s, config);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(winner) << winner.error();
        EXPECT_EQ(winner->address, v4(port_of("TLS_OK")));
        ASSERT_TRUE(winner->stream);
        // Leaves 10 ms of slack under the 250 ms stagger, so coarse timers do not fail the test.
        EXPECT_GE(elapsed, 240ms);  // the next candidate starts only after the stagger (the log shows when)
        EXPECT_EQ(log.count("via [::1]:" + std::to_string(port_of("SILENT")) +
                            " still pending after 250ms; starting next candidate"),
                  1u);
        // The message names both ports: 993 is the one asked for, and the one after the address is
        // where the connection was made.
        EXPECT_EQ(log.count("connected to localhost:993 via 127.0.0.1:" + std::to_string(port_of("TLS_OK"))), 1u);
    }
}

TEST_F(NetIntegration, RacePrefersIpv6AndSuccessAfterFailuresWins) {
    // IPv4 is listed first on purpose for this check: both addresses work, so an IPv6 winner shows
    // that the family decides and not the resolver's order.
    resolve_localhost_to({v4(port_of("TLS_OK")), v6(port_of("TLS_OK"))});
    auto winner = race_tls_connect_to_host("localhost", 993, 5s, tls_);
    ASSERT_TRUE(winner) << winner.error();
    EXPECT_TRUE(winner->address.is_ipv6());

    // Passes the candidates in directly, so the resolver installed above plays no part. A bad
    // certificate name and a reset connection must each count as one lost attempt and not end the
    // race.
    auto failed_first = race_tls_connect("localhost", 993, 5s,
                                         {v4(port_of("TLS_WRONG_NAME")), v4(port_of("RESET")), v6(port_of("TLS_OK"))}, tls_);
    ASSERT_TRUE(failed_first) << failed_first.error();
    EXPECT_EQ(failed_first->address, v6(port_of("TLS_OK")));
}

// --- the STARTTLS probe ----------------------------------------------------------------------

TEST_F(NetIntegration, StartTlsProbeOutcomes) {
    auto where = [](const SocketAddress& a) { return a.to_string(); };
    struct Case {
        SocketAddress address;
        std::string expected;  // empty: success; otherwise the start of the error
    };
    // The injected scenario is expected to succeed: extra plain text from the server ahead of the
    // handshake must not upset the probe. In the failing rows, a server reply that caused the
    // error is quoted in the text, after the address it came from.
    const std::vector<Case> cases = {
        {v4(port_of("SMTP_OK")), ""},
        {v6(port_of("SMTP_OK")), ""},
        {v4(port_of("SMTP_STARTTLS_INJECTED")), ""},
        {v4(port_of("SMTP_BAD_GREETING")),
         "Unexpected SMTP greeting from " + where(v4(port_of("SMTP_BAD_GREETING"))) + ": 554 No service here"},
        {v4(port_of("SMTP_DROP_AFTER_GREETING")), "SMTP server closed connection unexpectedly"},
        {v6(port_of("SMTP_GARBAGE")), "Unexpected EHLO reply from " + where(v6(port_of("SMTP_GARBAGE"))) +
                                          ": hello there, no code here"},
        {v6(port_of("SMTP_STARTTLS_REJECTED")), "STARTTLS rejected by " + where(v6(port_of("SMTP_STARTTLS_REJECTED"))) +
                                                    ": 502 5.5.1 STARTTLS not available"},
        {v4(port_of("SMTP_STARTTLS_WRONG_NAME")), "TLS handshake failed: "},
        {v4(test::refused_port()), "Failed to connect to localhost (127.0.0.1:"},
    };
    for (const auto& c : cases) {
        auto result = probe_smtp_starttls(c.address, "localhost", 5s, tls_);
        if (c.expected.empty()) {
            EXPECT_TRUE(result) << c.address.to_string() << ": " << result.error();
        } else {
            ASSERT_FALSE(result) << c.expected;
            EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
        }
    }
    // Kept out of the table because it has a shorter limit, 1 s, so that waiting for a server that
    // says nothing stays brief.
    auto silent = probe_smtp_starttls(v4(port_of("SILENT")), "localhost", 1s, tls_);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "read timed out");
}

// --- SMTP sessions against Dovecot submission -------------------------------------------------

TEST_F(NetIntegration, SendsThroughSubmissionWithStartTlsAndImplicitTls) {
    // The secret is a password or, with oauth2 set, an access token; both travel in the same
    // credentials field.
    struct Case {
        std::string host;
        uint16_t port;
        bool oauth2;
        std::string secret;
    };
    // Port 465 starts with TLS at once, while the other rows begin in plain text and upgrade with
    // STARTTLS. The path is chosen without any flag in the test's account.
    const std::vector<Case> cases = {
        {"localhost", env_port("QEL_TEST_SUBMISSION_PORT"), false, "alice-pw"},
        {"localhost", env_port("QEL_TEST_SUBMISSION_PORT"), true, "alice-token"},
        {env("QEL_TEST_SMTPS465_HOST"), 465, false, "alice-pw"},
        {"localhost", env_port("QEL_TEST_STRICT_STARTTLS_PORT"), false, "alice-pw"},
    };
    for (const auto& c : cases) {
        DebugCapture log;
        auto a = account(c.host, c.port);
        a.oauth2 = c.oauth2;
        const std::string marker = unique_marker("send");
        // The body holds a line that starts with a dot and a line that is just a dot. SMTP ends
        // the message at a lone dot, so the sender must double leading dots, making ".leading dot"
        // travel as "..leading dot", and the receiver removes one again. Without that, the message
        // would be cut before "last".
        OutgoingMessage message{{"alice@example.test", {"bob@example.test"}},
                                "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: " + marker +
                                    "\r\n\r\nfirst\r\n.leading dot\r\n.\r\nlast\r\n"};
        auto reply = send_via_smtp(a, {"alice@example.test", c.secret}, message, 10s);
        ASSERT_TRUE(reply) << c.host << ":" << c.port << " " << reply.error();
        EXPECT_EQ(reply->code, 250);
        auto captured = captured_with(marker);
        ASSERT_EQ(captured.size(), 1u) << marker;
        // Matches the metadata as text, so it depends on the JSON's spacing after the colon. It
        // checks the envelope recipient, which SMTP carries apart from the To header.
        EXPECT_NE(captured[0].find("\"rcpt_tos\": [\"bob@example.test\"]"), std::string::npos);
        EXPECT_NE(captured[0].find("\r\nfirst\r\n.leading dot\r\n.\r\nlast\r\n"), std::string::npos) << captured[0];
        // The debug log must contain neither secret. The placeholder has to be present as well,
        // which shows that the login was logged at all and the two absences mean something.
        const std::string all = log.text();
        EXPECT_EQ(all.find("alice-pw"), std::string::npos);
        EXPECT_EQ(all.find("alice-token"), std::string::npos);
        EXPECT_NE(all.find("(credentials hidden)"), std::string::npos);
    }
}

TEST_F(NetIntegration, ConnectionTestAnswersYesOrNo) {
    auto ok = test_smtp_connection(account("localhost", env_port("QEL_TEST_SUBMISSION_PORT")),
                                   {"alice@example.test", "alice-pw"}, 10s);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(*ok);
    // The connection test has three outcomes: an error, true, and false. Here the session itself
    // works but the server declines, so the result holds a value and that value is false; callers
    // have to look at both.
    auto refused = test_smtp_connection(account("localhost", port_of("SMTP_NOOP_REFUSED")),
                                        {"alice@example.test", "pw"}, 10s);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_FALSE(*refused);
}

TEST_F(NetIntegration, AuthRefusalsAreNotRetried) {
    const uint16_t submission = env_port("QEL_TEST_SUBMISSION_PORT");
    // Two addresses for the same server give a retry somewhere to go, so a count of zero for the
    // fallback message shows that the refusal ended the attempt.
    resolve_localhost_to({v6(submission), v4(submission)});
    DebugCapture log;
    auto wrong = test_smtp_connection(account("localhost", submission), {"alice@example.test", "nope"}, 10s);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("permanent error (535): ")) << wrong.error();
    EXPECT_EQ(log.count("continuing Happy Eyeballs"), 0u);
    // The rejected password must not show up in the log either.
    EXPECT_EQ(log.text().find("nope"), std::string::npos);

    const uint16_t p139 = port_of("SMTP_AUTH_5_7_139");
    resolve_localhost_to({v6(p139), v4(p139)});
    auto disabled = test_smtp_connection(account("localhost", p139), {"alice@example.test", "pw"}, 10s);
    ASSERT_FALSE(disabled);
    EXPECT_NE(disabled.error().find("5.7.139"), std::string::npos);
    EXPECT_NE(disabled.error().find("SmtpClientAuthentication is disabled"), std::string::npos);
    EXPECT_TRUE(disabled.error().is(ErrorKind::SmtpAuthDisabled)) << disabled.error();
    // A wrong password and a mailbox with SMTP login switched off are separate error kinds,
    // although both are refusals during authentication. The checks run both ways so that neither
    // kind swallows the other.
    EXPECT_FALSE(wrong.error().is(ErrorKind::SmtpAuthDisabled)) << wrong.error();
    EXPECT_TRUE(wrong.error().is(ErrorKind::SmtpAuthFailed)) << wrong.error();
    // The capture has been running since the first login, so this zero covers both refusals.
    EXPECT_EQ(log.count("continuing Happy Eyeballs"), 0u);
}

TEST_F(NetIntegration, RefusedRecipientIsTriedOnTheOtherAddresses) {
    const uint16_t submission = env_port("QEL_TEST_SUBMISSION_PORT");
    resolve_localhost_to({v6(submission), v4(submission)});
    DebugCapture log;
    OutgoingMessage message{{"alice@example.test", {"reject1@example.test"}}, "Subject: x\r\n\r\nbody\r\n"};
    auto reply = send_via_smtp(account("localhost", submission), {"alice@example.test", "alice-pw"}, message, 10s);
    ASSERT_FALSE(reply);
    // The second address refuses the recipient as well, and the caller still gets the server's 550
    // reply as the error.
    EXPECT_TRUE(reply.error().starts_with("permanent error (550): ")) << reply.error();
    EXPECT_EQ(log.count("session via [::1]:" + std::to_string(submission) + " failed with connection error (permanent "
                        "error (550)"),
              1u);
    // Two addresses minus the one whose session failed leaves one, so the second race must not try
    // the failed address again.
    EXPECT_EQ(log.count("[net:smtp] resolved 1 address(es) for localhost:"), 1u);  // the second session's race

    OutgoingMessage later{{"alice@example.test", {"someone@example.test"}}, "Subject: x\r\n\r\nbody\r\n"};
    auto tempfail = send_via_smtp(account("localhost", port_of("SMTP_RCPT_451")), {"alice@example.test", "pw"}, later, 10s);
    ASSERT_FALSE(tempfail);
    // SMTP uses 4xx replies for temporary failures and 5xx for permanent ones, and the text keeps
    // them apart: 451 reads as transient, 550 above as permanent.
    EXPECT_EQ(tempfail.error(), "transient error (451): 4.3.0 Try again later");
}

TEST_F(NetIntegration, SessionFailuresOfTheClient) {
    auto oauth = account("localhost", port_of("SMTP_NO_XOAUTH2"));
    oauth.oauth2 = true;
    auto no_xoauth2 = test_smtp_connection(oauth, {"alice@example.test", "token"}, 10s);
    ASSERT_FALSE(no_xoauth2);
    EXPECT_EQ(no_xoauth2.error(), "internal client error: no compatible authentication mechanism was found");
    // The client has to give up before sending any login command, so the token does not leave the
    // machine. The search covers the scenario's whole log, so it holds just as long as no other
    // session there reaches AUTH.
    EXPECT_EQ(transcript("smtp_no_xoauth2").find("AUTH"), std::string::npos);

    auto login = test_smtp_connection(account("localhost", port_of("SMTP_LOGIN_ONLY")), {"alice@example.test", "pw"}, 10s);
    ASSERT_TRUE(login) << login.error();
    // With a password, the client falls back to AUTH LOGIN when the server offers nothing else;
    // the transcript proves which mechanism was used.
    EXPECT_NE(transcript("smtp_login_only").find("C: AUTH LOGIN"), std::string::npos);

    auto wrong_name = test_smtp_connection(account("localhost", port_of("SMTP_STARTTLS_WRONG_NAME")),
                                           {"alice@example.test", "pw"}, 10s);
    ASSERT_FALSE(wrong_name);
    EXPECT_TRUE(wrong_name.error().starts_with("TLS handshake failed: ")) << wrong_name.error();  // from the probe

    auto starttls = test_smtp_connection(account("localhost", port_of("SMTP_STARTTLS_REJECTED")),
                                         {"alice@example.test", "pw"}, 10s);
    ASSERT_FALSE(starttls);
    EXPECT_TRUE(starttls.error().starts_with("STARTTLS rejected by ")) << starttls.error();
}

TEST_F(NetIntegration, PinnedSessionChecksTheConfiguredHostName) {
    // The session connects to a fixed address but keeps the configured host for the certificate
    // check. Were the two merged, the check would run against ::1 and the configured name would go
    // unverified.
    auto settings = build_pinned_smtp_transport(account("wrong.example.test", env_port("QEL_TEST_SUBMISSION_PORT")),
                                                {"alice@example.test", "alice-pw"},
                                                v6(env_port("QEL_TEST_SUBMISSION_PORT")), 10s);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->server, "::1");
    EXPECT_EQ(settings->tls_host, "wrong.example.test");
    auto refused = smtp_test_connection(*settings);
    ASSERT_FALSE(refused.ok());
    // This layer has its own error type, read through display(), which puts "tls error: " in front
    // of the handshake text.
    EXPECT_EQ(refused.error().display(),
              "tls error: TLS handshake failed: certificate verify failed: hostname mismatch");

    // Nothing but the name changes between the two attempts, so the success that follows shows the
    // name was the sole cause of the refusal.
    settings->tls_host = "localhost";
    auto accepted = smtp_test_connection(*settings);
    ASSERT_TRUE(accepted.ok()) << accepted.error().display();
    EXPECT_TRUE(*accepted);
}

TEST_F(NetIntegration, Utf8AddressesUseSmtpUtf8WhereOffered) {
    const std::string marker = unique_marker("utf8");
    // The recipient's local part is not ASCII, which plain SMTP cannot carry; the SMTPUTF8
    // extension allows it. The body literal is split before its last letter because the compiler
    // would otherwise read that e as another digit of the hex escape.
    OutgoingMessage message{{"alice@example.test", {"j\xc3\xb6rg@example.test"}},
                            "Subject: " + marker + "\r\n\r\nGr\xc3\xbc\xc3\x9f""e\r\n"};
    auto reply = send_via_smtp(account("localhost", env_port("QEL_TEST_STRICT_STARTTLS_PORT")),
                               {"alice@example.test", "alice-pw"}, message, 10s);
    ASSERT_TRUE(reply) << reply.error();
    auto captured = captured_with(marker);
    ASSERT_EQ(captured.size(), 1u);
    // Looks through the metadata and message joined together; the marker and body do not contain
    // this word, so a match shows that the extension was requested.
    EXPECT_NE(captured[0].find("SMTPUTF8"), std::string::npos) << captured[0];
}

TEST_F(NetIntegration, MessageSizeIsDeclaredAndAnOversizedMessageIsNeverUploaded) {
    // The strict sink announces SIZE: the size goes with MAIL FROM.
    const std::string marker = unique_marker("size");
    OutgoingMessage small{{"alice@example.test", {"bob@example.test"}}, "Subject: " + marker + "\r\n\r\nbody\r\n"};
    auto sent = send_via_smtp(account("localhost", env_port("QEL_TEST_STRICT_STARTTLS_PORT")),
                              {"alice@example.test", "alice-pw"}, small, 10s);
    ASSERT_TRUE(sent) << sent.error();
    auto captured = captured_with(marker);
    ASSERT_EQ(captured.size(), 1u);
    // The quotes are part of the search, so the number must match in full: SIZE=4 would not be
    // found inside SIZE=45. The expected value is the byte count of the data as handed over.
    EXPECT_NE(captured[0].find("\"SIZE=" + std::to_string(small.data.size()) + "\""), std::string::npos) << captured[0];

    // A server that takes at most 2000 bytes: refused here, once, with the limit in the text.
    OutgoingMessage large{{"alice@example.test", {"bob@example.test"}}, "Subject: big\r\n\r\n" + std::string(2500, 'x')};
    // Remembers the log's length so that the checks below see just what is appended from here on.
    // The message is 16 bytes of header and blank line plus 2500 of body, 2516 in all and above
    // the limit of 2000.
    const size_t earlier = transcript("smtp_size_limit").size();  // other runs on the same servers
    DebugCapture log;
    auto refused = send_via_smtp(account("localhost", port_of("SMTP_SIZE_LIMIT")), {"alice@example.test", "pw"}, large, 10s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "message too large: the message is " + std::to_string(smtp_message_size(large.data)) +
                                   " bytes; the server accepts at most 2000 bytes");
    // A size limit belongs to the server and not to one address, so trying further addresses would
    // not help.
    EXPECT_EQ(log.count("continuing Happy Eyeballs"), 0u);
    const std::string refused_session = transcript("smtp_size_limit").substr(earlier);
    // EHLO must be there because the client learns the limit from its reply. It also keeps the two
    // absence checks from passing on an empty transcript.
    EXPECT_NE(refused_session.find("C: EHLO"), std::string::npos);
    EXPECT_EQ(refused_session.find("MAIL"), std::string::npos);
    EXPECT_EQ(refused_session.find("DATA"), std::string::npos);

    OutgoingMessage fits{{"alice@example.test", {"bob@example.test"}}, "Subject: fits\r\n\r\nbody\r\n"};
    auto accepted = send_via_smtp(account("localhost", port_of("SMTP_SIZE_LIMIT")), {"alice@example.test", "pw"}, fits, 10s);
    ASSERT_TRUE(accepted) << accepted.error();
    // The same server takes a smaller message, so the refusal above came from the size. The
    // declared figure comes from smtp_message_size, the function whose result also appears in the
    // refusal text.
    EXPECT_NE(transcript("smtp_size_limit").substr(earlier).find("C: MAIL FROM:<alice@example.test> SIZE=" +
                                                 std::to_string(smtp_message_size(fits.data))),
              std::string::npos);
}

TEST_F(NetIntegration, StartTlsDropsWhatCameBeforeTheHandshake) {
    auto injected = test_smtp_connection(account("localhost", port_of("SMTP_STARTTLS_INJECTED")),
                                         {"alice@example.test", "pw"}, 10s);
    ASSERT_TRUE(injected) << injected.error();
    EXPECT_TRUE(*injected);
    // Per connection: EHLO, STARTTLS, TLS, EHLO again, and AUTH only after TLS.
    std::istringstream lines(transcript("smtp_starttls_injected"));
    // Connections may be interleaved in the log, so the events are grouped by the id that starts
    // each line. The split is at the first space: "3 C: AUTH PLAIN" becomes the event "C: AUTH
    // PLAIN" under key "3".
    std::map<std::string, std::vector<std::string>> by_connection;
    for (std::string line; std::getline(lines, line);) {
        auto space = line.find(' ');
        by_connection[line.substr(0, space)].push_back(line.substr(space + 1));
    }
    // Some connections are probes that stop after the handshake and never log in. The flag makes
    // sure at least one real session was examined; otherwise the check inside the loop could be
    // skipped for all of them.
    bool saw_session = false;
    for (const auto& [id, events] : by_connection) {
        auto tls_at = std::find(events.begin(), events.end(), "TLS");
        // Required for each connection in the log, and also needed before the loop below, which
        // uses this position as its end.
        ASSERT_NE(tls_at, events.end());
        for (auto it = events.begin(); it != tls_at; ++it) EXPECT_FALSE(it->starts_with("C: AUTH")) << *it;
        if (std::find(tls_at, events.end(), "C: AUTH PLAIN") != events.end()) {
            saw_session = true;
            // What the server announced in plain text must not be relied on after the upgrade, so
            // the first event after TLS has to be a new EHLO.
            EXPECT_TRUE(tls_at + 1 != events.end() && (tls_at + 1)->starts_with("C: EHLO"));
        }
    }
    EXPECT_TRUE(saw_session);
}

// --- HTTPS pinned to the raced address -------------------------------------------------------

TEST_F(NetIntegration, HttpsRequestsGoToTheRacedAddress) {
    const uint16_t port = port_of("HTTPS");
    const std::string base = "https://localhost:" + std::to_string(port);
    // The first round offers both families and expects IPv6, the second offers IPv4 alone. The
    // server reports the family it was reached over, which shows that the request used the raced
    // address and did not look the name up again.
    for (const auto& [addresses, family] :
         {std::pair{std::vector<SocketAddress>{v6(port), v4(port)}, std::string("ipv6")},
          std::pair{std::vector<SocketAddress>{v4(port)}, std::string("ipv4")}}) {
        resolve_localhost_to(addresses);
        auto get = http_get("localhost", port, 10s, base + "/status/401", "tok-1");
        ASSERT_TRUE(get) << get.error();
        // An HTTP error status is a normal result with a body; an error is returned when no
        // response arrives.
        EXPECT_EQ(get->status, 401);
        auto echoed = nlohmann::json::parse(get->body);
        EXPECT_EQ(echoed["family"], family);
        EXPECT_EQ(echoed["method"], "GET");
        EXPECT_EQ(echoed["authorization"], "Bearer tok-1");

        auto post = http_post_json("localhost", port, 10s, base + "/send", "tok-2", {{"a", 1}, {"b", "x"}});
        ASSERT_TRUE(post) << post.error();
        auto body = nlohmann::json::parse(post->body);
        EXPECT_EQ(body["content_type"], "application/json");
        // Compared as text, so the serialized form matters: no spaces, and the keys in this order.
        EXPECT_EQ(body["body"], R"({"a":1,"b":"x"})");
        EXPECT_EQ(body["family"], family);
    }
}

TEST_F(NetIntegration, HttpsRedirectsStayOnHttpsAndKeepTheTokenHome) {
    const uint16_t port = port_of("HTTPS");
    resolve_localhost_to({v4(port)});
    const std::string base = "https://localhost:" + std::to_string(port);
    // The path tells the test server where to redirect: scheme, then host, then the target path.
    // Here the host stays the same, so the token may be sent again.
    auto same_host = http_get("localhost", port, 10s, base + "/redirect/https/localhost/echo", "tok");
    ASSERT_TRUE(same_host) << same_host.error();
    EXPECT_EQ(nlohmann::json::parse(same_host->body)["authorization"], "Bearer tok");

    auto other_host = http_get("localhost", port, 10s, base + "/redirect/https/127.0.0.1/echo", "tok");
    ASSERT_TRUE(other_host) << other_host.error();
    auto echoed = nlohmann::json::parse(other_host->body);
    EXPECT_EQ(echoed["path"], "/echo");
    // Holds for a null value and for a missing key, since looking up an absent key in a non-const
    // JSON object creates it as null.
    EXPECT_TRUE(echoed["authorization"].is_null()) << echoed.dump();

    // A redirect from HTTPS to plain HTTP must fail, even though the host is unchanged, because
    // the request and its token would then travel unencrypted.
    auto plain = http_get("localhost", port, 10s, base + "/redirect/http/localhost/echo", "tok");
    EXPECT_FALSE(plain);
}

TEST_F(NetIntegration, HttpsOverIpv6GivesUpAfterFiveSecondsAndRetriesOverIpv4) {
    const uint16_t port = port_of("HTTPS");
    resolve_localhost_to({v6(port), v4(port)});
    DebugCapture log;
    const auto started = std::chrono::steady_clock::now();
    // IPv6 gets a limit of its own within the caller's 15 s. After about 5 s it is abandoned,
    // which leaves enough time for the IPv4 request to finish.
    auto get = http_get("localhost", port, 15s, "https://localhost:" + std::to_string(port) + "/slow6/7", "tok");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(get) << get.error();
    EXPECT_EQ(nlohmann::json::parse(get->body)["family"], "ipv4");
    // Allows 100 ms of slack below the five seconds.
    EXPECT_GE(elapsed, 4900ms);  // an answer over IPv6 would have come after 7 s, and says "ipv6"
    // The log line is checked in two halves because the reason between the parentheses comes from
    // the failed request and may vary.
    EXPECT_EQ(log.count("[net:http] HTTP request to localhost via IPv6 [::1]:" + std::to_string(port) + " failed ("), 1u);
    EXPECT_EQ(log.count("); falling back to IPv4"), 1u);

    // Only IPv6: the IPv6 request's own error, no second race.
    resolve_localhost_to({v6(port)});
    // The caller's 2 s is shorter than the 4 s delay asked of the server, so this request times
    // out, and with no IPv4 address there is nothing to fall back to.
    auto alone = http_get("localhost", port, 2s, "https://localhost:" + std::to_string(port) + "/slow6/4", "tok");
    ASSERT_FALSE(alone);
    // Leaving out the first letter matches both "Timed out" and "timed out".
    EXPECT_NE(alone.error().find("imed out"), std::string::npos) << alone.error();
}

TEST_F(NetIntegration, HttpsFailuresOfTheRaceComeBackUnchanged) {
    // The address carries its own port, so the attempt goes to the refusing port although the URL
    // and the call say 443.
    resolve_localhost_to({v4(test::refused_port())});
    auto refused = http_get("localhost", 443, 5s, "https://localhost/x", "tok");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to connect to localhost (127.0.0.1:")) << refused.error();
    auto unknown = http_get("nowhere.test", 443, 5s, "https://nowhere.test/x", "tok");
    ASSERT_FALSE(unknown);
    // The resolver installed above knows just localhost, so its own message comes back with the
    // usual prefix, and the HTTP layer adds nothing to it.
    EXPECT_EQ(unknown.error(), "Failed to resolve hostname: Name or service not known");
}

}  // namespace
}  // namespace qel::net
