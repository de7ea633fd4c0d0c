// Reading autoconfiguration documents and DNS SRV answers, and the host-name check that every
// discovered server passes before it is used.

#include <gtest/gtest.h>

#include "mail/autodiscover/autoconfig_xml.hpp"
#include "mail/autodiscover/host_name.hpp"
#include "mail/autodiscover/srv_lookup.hpp"

namespace qel::autodiscover {
namespace {

const char* const thunderbird_doc = R"(<?xml version="1.0"?>
<clientConfig version="1.1">
  <emailProvider id="example.org">
    <incomingServer type="pop3">
      <hostname>pop.example.org</hostname><port>995</port>
    </incomingServer>
    <incomingServer type="imap">
      <hostname> imap.example.org </hostname>
      <port>993</port>
      <socketType>SSL</socketType>
      <authentication>password-cleartext</authentication>
    </incomingServer>
    <outgoingServer type="smtp">
      <hostname>smtp.example.org</hostname>
      <port>+587</port>
      <authentication>OAuth2</authentication>
    </outgoingServer>
  </emailProvider>
</clientConfig>)";

TEST(AutoconfigXml, ReadsTheFirstServerOfTheWantedType) {
    // The pop3 block comes first and is passed over. The blanks around the IMAP host name are
    // trimmed.
    EXPECT_EQ(find_autoconfig_server(thunderbird_doc, "incomingServer", "imap"),
              (AutoconfigServer{"imap.example.org", 993}));
    EXPECT_EQ(find_autoconfig_server(thunderbird_doc, "outgoingServer", "smtp"),
              (AutoconfigServer{"smtp.example.org", 587}));
    EXPECT_TRUE(autoconfig_mentions_oauth2(thunderbird_doc));
    // Case matters here: OAuth2 in the document above counts, OAUTH2 does not.
    EXPECT_FALSE(autoconfig_mentions_oauth2("<authentication>OAUTH2</authentication>"));
}

TEST(AutoconfigXml, BlocksThatYieldNothing) {
    struct Case {
        const char* name;
        const char* doc;
    };
    const Case cases[] = {
        {"only pop3", R"(<incomingServer type="pop3"><hostname>h</hostname><port>1</port></incomingServer>)"},
        // The first IMAP block decides, even when a later one is complete.
        {"first imap block lacks a port",
         R"(<incomingServer type="imap"><hostname>a</hostname></incomingServer>)"
         R"(<incomingServer type="imap"><hostname>b</hostname><port>993</port></incomingServer>)"},
        {"port too large", R"(<incomingServer type="imap"><hostname>a</hostname><port>65536</port></incomingServer>)"},
        {"port not a number", R"(<incomingServer type="imap"><hostname>a</hostname><port>99x</port></incomingServer>)"},
        {"unclosed block", R"(<incomingServer type="imap"><hostname>a</hostname><port>993</port>)"},
        {"single quotes", R"(<incomingServer type='imap'><hostname>a</hostname><port>993</port></incomingServer>)"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(find_autoconfig_server(c.doc, "incomingServer", "imap").has_value());
    }
}

TEST(AutoconfigXml, TagTextAndPorts) {
    EXPECT_EQ(extract_tag_text("<a>x</a><port> 12 </port>", "port"), "12");
    // The opening tag has to match literally, so one with an attribute is not found.
    EXPECT_EQ(extract_tag_text("<port attr='1'>12</port>", "port"), std::nullopt);
    EXPECT_EQ(extract_tag_text("<port>12", "port"), std::nullopt);
    // A closing tag ahead of the opening one is ignored, and an empty element gives an empty
    // string rather than no value.
    EXPECT_EQ(extract_tag_text("</port><port></port>", "port"), "");
    EXPECT_EQ(parse_port_text("+65535"), 65535);
    // Zero is accepted as port text, unlike in an SRV answer, where a record with port 0 is
    // skipped.
    EXPECT_EQ(parse_port_text(" 0 "), 0);
    EXPECT_EQ(parse_port_text("+"), std::nullopt);
    EXPECT_EQ(parse_port_text("-1"), std::nullopt);
    // The number does not fit in 64 bits; overflow gives no value instead of a wrapped port.
    EXPECT_EQ(parse_port_text("99999999999999999999"), std::nullopt);
}

TEST(HostName, OutsideNamesAreChecked) {
    // One trailing dot, leading underscores and IP literals pass. A name with non-ASCII letters
    // passes in its xn-- form but not in its raw form, as the list below shows.
    for (const char* good : {"imap.example.org", "IMAP.Example.ORG.", "localhost", "127.0.0.1", "::1",
                             "_imaps._tcp.example.org", "xn--bcher-kva.example"}) {
        EXPECT_TRUE(is_valid_host_name(good)) << good;
    }
    for (const char* bad : {"", ".", "%EMAILDOMAIN%", "imap.%EMAILDOMAIN%", "a..b", "-a.example", "a-.example",
                            "host name", "evil.example/path", "a@b.example", "b\xc3\xbc" "cher.example",
                            "line\nbreak.example"}) {
        EXPECT_FALSE(is_valid_host_name(bad)) << bad;
    }
    // A label may have at most 63 characters, the DNS limit, so 64 fails and 63 passes.
    EXPECT_FALSE(is_valid_host_name(std::string(64, 'a') + ".example"));
    EXPECT_TRUE(is_valid_host_name(std::string(63, 'a') + ".example"));
}

// A DNS reply to one SRV question with the given answer records (compressed owner names).
struct Srv {
    uint16_t priority;
    uint16_t port;
    std::string target;  // dotted, "" for the root
    // 33 is the DNS type number of SRV. A test may set another, such as 5 for CNAME, to make a
    // record that the parser must skip.
    uint16_t type = 33;
};

// Appends the high byte first, as DNS messages require: 993 is 0x03E1 and becomes the bytes 03 E1.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
}

// Encodes a dotted name as length-prefixed labels closed by a zero byte: imap.example.org becomes
// 4 imap 7 example 3 org 0, which is 18 bytes. An empty name gives the zero byte alone, the root.
// Label lengths are not checked here, so keep them at 63 or less; larger values collide with the
// bits that mark a compression pointer.
std::string wire_name(const std::string& dotted) {
    std::string out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) dot = dotted.size();
        out.push_back(static_cast<char>(dot - start));
        out += dotted.substr(start, dot - start);
        start = dot + 1;
    }
    out.push_back('\0');
    return out;
}

std::string srv_reply(const std::vector<Srv>& answers) {
    std::string msg;
    // Six 16-bit fields make the 12-byte header: id, flags, then the counts of questions, answers,
    // authority and additional records.
    put16(msg, 0x1234);
    put16(msg, 0x8180);
    put16(msg, 1);
    put16(msg, static_cast<uint16_t>(answers.size()));
    put16(msg, 0);
    put16(msg, 0);
    msg += wire_name("_imaps._tcp.example.org");
    put16(msg, 33);
    put16(msg, 1);
    for (const Srv& a : answers) {
        // The two top bits mark a pointer and the rest is an offset: 0x0C is 12, where the name
        // starts right after the header.
        put16(msg, 0xC00C);  // the question's name
        put16(msg, a.type);
        put16(msg, 1);
        put16(msg, 0);
        put16(msg, 300);
        // Built apart because its length goes out before it: for imap.example.org that is 6 bytes
        // of priority, weight and port plus 18 of name, 24 in all.
        std::string rdata;
        put16(rdata, a.priority);
        put16(rdata, 0);
        put16(rdata, a.port);
        rdata += wire_name(a.target);
        put16(msg, static_cast<uint16_t>(rdata.size()));
        msg += rdata;
    }
    return msg;
}

TEST(SrvAnswer, FirstUsableRecordWins) {
    // The order in the reply decides, not the priority: the record with priority 10 comes first
    // and wins over the one with 0.
    EXPECT_EQ(parse_srv_answer(srv_reply({{10, 993, "imap.example.org"}, {0, 143, "other.example.org"}})),
              (SrvTarget{"imap.example.org", 993}));
    // "." means no such service; a port of 0 and a non-SRV record are skipped too.
    EXPECT_EQ(parse_srv_answer(srv_reply({{0, 993, ""}, {0, 0, "zero.example.org"}, {0, 5, "cname.example", 5},
                                          {0, 465, "mail.example.org"}})),
              (SrvTarget{"mail.example.org", 465}));
    EXPECT_EQ(parse_srv_answer(srv_reply({})), std::nullopt);
}

TEST(SrvAnswer, MalformedRepliesGiveNothing) {
    const std::string good = srv_reply({{0, 993, "imap.example.org"}});
    // The cuts leave nothing, part of the header, the bare header, a target broken inside its last
    // label, and a target without its closing zero byte.
    for (size_t cut : {size_t{0}, size_t{5}, size_t{12}, good.size() - 3, good.size() - 1}) {
        EXPECT_EQ(parse_srv_answer(std::string_view(good).substr(0, cut)), std::nullopt) << cut;
    }
    // A target with a label that is not a host name.
    EXPECT_EQ(parse_srv_answer(srv_reply({{0, 993, "bad name.example"}})), std::nullopt);
}

}  // namespace
}  // namespace qel::autodiscover
