// The order of the discovery sources, with the network replaced by a scripted runtime.

#include <gtest/gtest.h>

#include <map>

#include "mail/autodiscover/discovery.hpp"
#include "test_support.hpp"

namespace qel::autodiscover {
namespace {

// Builds a minimal document with one IMAP and one SMTP block. The extra text goes in unescaped
// inside the SMTP block, which is how a test adds an authentication element.
std::string doc(const std::string& imap_host, int imap_port, const std::string& smtp_host, int smtp_port,
                const std::string& extra = "") {
    return "<clientConfig><incomingServer type=\"imap\"><hostname>" + imap_host + "</hostname><port>" +
           std::to_string(imap_port) + "</port></incomingServer><outgoingServer type=\"smtp\"><hostname>" + smtp_host +
           "</hostname><port>" + std::to_string(smtp_port) + "</port>" + extra + "</outgoingServer></clientConfig>";
}

// Answers lookups from the containers a test fills. Each request is logged before it is answered,
// so asked shows misses as well as hits, and an empty asked means that no lookup was made through
// the runtime.
struct FakeNetwork {
    std::map<std::string, std::string> documents;  // by URL
    std::map<std::string, SrvTarget> srv;
    std::vector<std::string> resolving;
    std::vector<std::string> asked;  // every URL, SRV name and host, in order

    // The callbacks hold a pointer to this object, so it must outlive the runtime. They read the
    // containers at call time, so a test can change an answer between two runs.
    DiscoveryRuntime runtime() {
        DiscoveryRuntime r;
        r.fetch = [this](const std::string& url) -> std::optional<std::string> {
            asked.push_back(url);
            auto it = documents.find(url);
            if (it == documents.end()) return std::nullopt;
            return it->second;
        };
        r.srv = [this](const std::string& name) -> std::optional<SrvTarget> {
            asked.push_back(name);
            auto it = srv.find(name);
            if (it == srv.end()) return std::nullopt;
            return it->second;
        };
        r.resolves = [this](const std::string& host) {
            asked.push_back(host);
            return std::find(resolving.begin(), resolving.end(), host) != resolving.end();
        };
        return r;
    }
};

class Discovery : public ::testing::Test {
protected:
    // Pinning both variables keeps the expected URLs independent of the environment the tests run
    // in; without a value for the second one the built-in domain URL applies.
    test::ScopedEnv env_{"QEL_ISPDB_URL", "https://ispdb.test"};
    void SetUp() override { env_.set("QEL_DOMAIN_AUTOCONFIG_URL", std::nullopt); }
    FakeNetwork net;
};

TEST_F(Discovery, AddressChecks) {
    struct Case {
        const char* input;
        const char* error;
    };
    // The address is trimmed before it is quoted in the error, and the domain is trimmed once more
    // on its own, so the last row reports 'localhost' without the blank that follows the at sign.
    const Case cases[] = {
        {"a@b@c.org", "Invalid email address 'a@b@c.org': expected format user@example.com"},
        {"  @c.org", "Invalid email address '@c.org': expected format user@example.com"},
        {"me@ ", "Invalid email address 'me@': expected format user@example.com"},
        {"plain", "Invalid email address 'plain': expected format user@example.com"},
        {" me@ localhost ", "Invalid email domain 'localhost': missing domain extension (e.g. .com)"},
    };
    for (const Case& c : cases) {
        auto r = autodiscover_settings(c.input, net.runtime());
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(net.asked.empty());
}

TEST_F(Discovery, PresetNeedsNoNetworkAndLowerCasesTheDomain) {
    auto r = autodiscover_settings("  Me@GMail.com ", net.runtime());
    ASSERT_TRUE(r.ok()) << r.error();
    // The trimmed address keeps its case, while the domain is lower-cased for a preset.
    EXPECT_EQ(r->email, "Me@GMail.com");
    EXPECT_EQ(r->domain, "gmail.com");
    EXPECT_EQ(r->imap_host, "imap.gmail.com");
    EXPECT_EQ(r->method, DiscoveryMethod::Preset);
    EXPECT_TRUE(r->provider_note.has_value());
    EXPECT_TRUE(net.asked.empty());
}

TEST_F(Discovery, IspDatabaseIsAskedBeforeTheDomain) {
    // The domain goes into the URLs as typed, so these keys must have the same case: the fake
    // network answers exact matches only.
    net.documents["https://ispdb.test/autoconfig/v1.1/Example.ORG"] = doc("imap.isp.test", 993, "smtp.isp.test", 465);
    net.documents["https://autoconfig.Example.ORG/mail/config-v1.1.xml"] = doc("imap.own.test", 993, "smtp.own.test", 587);
    auto r = autodiscover_settings("me@Example.ORG", net.runtime());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->method, DiscoveryMethod::Ispdb);
    EXPECT_EQ(r->domain, "Example.ORG");
    EXPECT_EQ(r->imap_host, "imap.isp.test");
    EXPECT_EQ(r->smtp_port, 465);
    EXPECT_FALSE(r->oauth2);
    EXPECT_FALSE(r->provider_note.has_value());
    // One request in all: the first usable answer ends the search, so the domain's own document is
    // not fetched.
    EXPECT_EQ(net.asked.size(), 1u);
}

TEST_F(Discovery, DomainDocumentWithOauth2AndRejectedHosts) {
    // A placeholder or any other non-host text in a document makes it unusable.
    net.documents["https://ispdb.test/autoconfig/v1.1/example.org"] = doc("imap.%EMAILDOMAIN%", 993, "smtp.x.test", 587);
    // This second source is reached because the IMAP host of the first document contains '%',
    // which is_valid_host_name rejects. One bad host is enough, although the SMTP host beside it
    // is well formed.
    net.documents["https://autoconfig.example.org/mail/config-v1.1.xml"] =
        doc("imap.own.test", 993, "smtp.own.test", 587, "<authentication>oauth2</authentication>");
    auto r = autodiscover_settings("me@example.org", net.runtime());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->method, DiscoveryMethod::AutoconfigXml);
    EXPECT_TRUE(r->oauth2);
    // Plain HTTP is never asked.
    for (const auto& a : net.asked) EXPECT_NE(a.rfind("http://", 0), 0u) << a;
}

TEST_F(Discovery, SrvRecordsThenHostProbe) {
    // The names asked first, _imaps and _submission, have no record, so the search has to go on
    // after a miss in both groups.
    net.srv["_imap._tcp.example.org"] = {"mx.example.org", 143};
    net.srv["_submissions._tcp.example.org"] = {"out.example.org", 465};
    auto r = autodiscover_settings("me@example.org", net.runtime());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->method, DiscoveryMethod::DnsSrv);
    EXPECT_EQ(r->imap_host, "mx.example.org");
    EXPECT_EQ(r->imap_port, 143);
    EXPECT_EQ(r->smtp_host, "out.example.org");
    EXPECT_EQ(r->smtp_port, 465);

    // IMAP records without SMTP records fall through to the probe, which drops the SRV answer.
    net.srv.erase("_submissions._tcp.example.org");
    net.resolving = {"mail.example.org"};
    // Drops the requests of the first run, so that the order below covers the second run only.
    net.asked.clear();
    r = autodiscover_settings("me@example.org", net.runtime());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->method, DiscoveryMethod::HostProbe);
    EXPECT_EQ(r->imap_host, "mail.example.org");
    // A probe learns no more than that a name resolves, so the ports are not looked up: 993 and
    // 587 are filled in.
    EXPECT_EQ(r->imap_port, 993);
    EXPECT_EQ(r->smtp_host, "mail.example.org");
    EXPECT_EQ(r->smtp_port, 587);
    // Pins the whole fallback: two documents, then the SRV names for IMAP and SMTP, then the
    // probes. The host mail.example.org is listed twice, once as the second IMAP candidate and
    // once as the second SMTP candidate.
    const std::vector<std::string> order = {
        "https://ispdb.test/autoconfig/v1.1/example.org", "https://autoconfig.example.org/mail/config-v1.1.xml",
        "_imaps._tcp.example.org", "_imap._tcp.example.org", "_submission._tcp.example.org",
        "_submissions._tcp.example.org", "_smtp._tcp.example.org", "imap.example.org", "mail.example.org",
        "smtp.example.org", "mail.example.org"};
    EXPECT_EQ(net.asked, order);
}

TEST_F(Discovery, NothingFound) {
    // An IMAP host alone is no result: neither smtp.example.org nor mail.example.org resolves, so
    // the whole search fails.
    net.resolving = {"imap.example.org"};  // no SMTP candidate
    auto r = autodiscover_settings("me@example.org", net.runtime());
    ASSERT_FALSE(r.ok());
    // The advice (options for a script, questions for a person) is the caller's.
    EXPECT_EQ(r.error(), "Could not automatically discover mail settings for domain 'example.org'");
}

TEST_F(Discovery, MalformedDomainIsNeverLookedUp) {
    // The domain has to be refused before a URL or DNS name is built from it, since '/' and '?'
    // would change which path and query the URL asks for.
    auto r = autodiscover_settings("me@evil.example/x?y", net.runtime());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("domain 'evil.example/x?y'"), std::string::npos);
    EXPECT_TRUE(net.asked.empty());
}

TEST(DiscoveryUrls, EndpointsAndOverrides) {
    test::ScopedEnv env("QEL_ISPDB_URL", std::nullopt);
    env.set("QEL_DOMAIN_AUTOCONFIG_URL", std::nullopt);
    EXPECT_EQ(ispdb_url("example.org"), "https://live.mozillamessaging.com/autoconfig/v1.1/example.org");
    EXPECT_EQ(domain_autoconfig_url("example.org"), "https://autoconfig.example.org/mail/config-v1.1.xml");
    // The {domain} part is replaced by the domain, and the slash at the end of the override is not
    // doubled when the document path is added.
    env.set("QEL_DOMAIN_AUTOCONFIG_URL", "https://127.0.0.1:8443/{domain}/");
    EXPECT_EQ(domain_autoconfig_url("example.org"), "https://127.0.0.1:8443/example.org/mail/config-v1.1.xml");
    EXPECT_EQ(display_discovery_method(DiscoveryMethod::DnsSrv), "DNS SRV (RFC 6186)");
    EXPECT_EQ(display_discovery_method(DiscoveryMethod::HostProbe), "Standard Host Probe");
}

}  // namespace
}  // namespace qel::autodiscover
