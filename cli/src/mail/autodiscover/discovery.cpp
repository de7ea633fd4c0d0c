/*
 * Turns an email address into IMAP and SMTP settings by trying sources in a fixed order and
 * returning the first that yields both servers. autodiscover_settings checks the address, looks in
 * the preset table, and only then goes to the network, through the three functions of the
 * DiscoveryRuntime it was given. Each of the from_ helpers returns a complete result or none, so
 * servers from two sources are never mixed. A lookup that fails just leads to the next one, and
 * the caller gets a single error once all have failed.
 */
#include "mail/autodiscover/discovery.hpp"

#include <fmt/format.h>

#include "constants.hpp"
#include "mail/autodiscover/autoconfig_xml.hpp"
#include "mail/autodiscover/host_name.hpp"
#include "mail/autodiscover/provider_presets.hpp"
#include "mail/net/resolve.hpp"
#include "platform/https_client.hpp"
#include "platform/debug_log.hpp"
#include "unicode/text.hpp"
#include "base/utf8.hpp"

namespace qel::autodiscover {

namespace {

// Set on each request separately, so the two autoconfiguration URLs get one such allowance each.
constexpr std::chrono::milliseconds autoconfig_timeout{5000};
constexpr std::string_view autoconfig_user_agent =
    "Mozilla/5.0 (X11; Linux x86_64; rv:102.0) Gecko/20100101 Thunderbird/102.0";
constexpr std::string_view example_address = "user@example.com";

void log(const std::string& message) { platform::debug_log("autodiscover", message); }

std::optional<std::string> fetch_document(const std::string& url) {
    platform::HttpsRequest request;
    request.url = url;
    request.timeout = autoconfig_timeout;
    request.headers.emplace_back("User-Agent", std::string(autoconfig_user_agent));
    auto response = platform::https_send(request);
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    // The body is scanned as text and its host names end up in the settings, so a reply that is
    // not valid UTF-8 counts as no document.
    if (base::find_utf8_error(response->body)) return std::nullopt;
    return std::move(response->body);
}

bool host_resolves(const std::string& host) {
    // Only the existence of an address matters here, so no real port is passed and the addresses
    // are dropped.
    auto addresses = net::resolve_host_addresses(host, 0);
    return addresses && !addresses->empty();
}

// Fills what the sources have in common; hosts, ports and oauth2 keep their defaults until the
// caller sets them.
DiscoveredSettings settings_for(const std::string& email, const std::string& domain, DiscoveryMethod method) {
    DiscoveredSettings s;
    s.email = email;
    s.domain = domain;
    s.method = method;
    return s;
}

// A server entry is used only when its host name and port are plausible: the document comes
// from outside and decides where the password will be sent.
bool usable(const std::optional<AutoconfigServer>& server) {
    // parse_port_text lets "0" through, so that port is refused here.
    return server && server->port != 0 && is_valid_host_name(server->hostname);
}

std::optional<DiscoveredSettings> from_autoconfig(const std::string& email, const std::string& domain,
                                                  const DiscoveryRuntime& runtime) {
    // The array order is the order of preference, and the method beside each URL is what the
    // settings report as their source.
    const std::pair<std::string, DiscoveryMethod> sources[] = {
        {ispdb_url(domain), DiscoveryMethod::Ispdb},
        {domain_autoconfig_url(domain), DiscoveryMethod::AutoconfigXml},
    };
    for (const auto& [url, method] : sources) {
        if (platform::debug_log_enabled()) log(fmt::format("querying autoconfig URL: {}", url));
        auto document = runtime.fetch(url);
        if (!document) continue;
        auto imap = find_autoconfig_server(*document, "incomingServer", "imap");
        auto smtp = find_autoconfig_server(*document, "outgoingServer", "smtp");
        // A document with only one usable server is dropped whole and the next URL is tried, which
        // keeps both servers from the same document.
        if (!usable(imap) || !usable(smtp)) continue;
        DiscoveredSettings s = settings_for(email, domain, method);
        s.imap_host = imap->hostname;
        s.imap_port = imap->port;
        s.smtp_host = smtp->hostname;
        s.smtp_port = smtp->port;
        // The search covers the whole document, so OAuth2 named under a server other than the two
        // chosen sets the flag too.
        s.oauth2 = autoconfig_mentions_oauth2(*document);
        if (platform::debug_log_enabled()) log(fmt::format("discovered settings via autoconfig XML for {}", domain));
        return s;
    }
    return std::nullopt;
}

// Returns the first usable answer in list order. Each service ends in a dot, so appending the
// domain gives the full query name, as in _imaps._tcp.example.org. A target of ".", by which an
// SRV record says that the service is not offered, would be refused by is_valid_host_name, since
// nothing is left of it without its dot.
std::optional<SrvTarget> first_srv(const DiscoveryRuntime& runtime, std::initializer_list<std::string_view> services,
                                   const std::string& domain) {
    for (std::string_view service : services) {
        auto answer = runtime.srv(std::string(service) + domain);
        if (answer && answer->port != 0 && is_valid_host_name(answer->target)) return answer;
    }
    return std::nullopt;
}

std::optional<DiscoveredSettings> from_dns_srv(const std::string& email, const std::string& domain,
                                               const DiscoveryRuntime& runtime) {
    auto imap = first_srv(runtime, {"_imaps._tcp.", "_imap._tcp."}, domain);
    // One server alone gives no result, so the SMTP queries are not sent when IMAP has no answer.
    if (!imap) return std::nullopt;
    auto smtp = first_srv(runtime, {"_submission._tcp.", "_submissions._tcp.", "_smtp._tcp."}, domain);
    if (!smtp) return std::nullopt;
    // SRV records say nothing about the sign-in method, so oauth2 stays false.
    DiscoveredSettings s = settings_for(email, domain, DiscoveryMethod::DnsSrv);
    s.imap_host = imap->target;
    s.imap_port = imap->port;
    s.smtp_host = smtp->target;
    s.smtp_port = smtp->port;
    if (platform::debug_log_enabled()) log(fmt::format("discovered settings via DNS SRV for {}", domain));
    return s;
}

std::optional<DiscoveredSettings> from_host_probe(const std::string& email, const std::string& domain,
                                                  const DiscoveryRuntime& runtime) {
    auto first_resolving = [&](std::initializer_list<std::string_view> prefixes) -> std::optional<std::string> {
        for (std::string_view prefix : prefixes) {
            std::string host = std::string(prefix) + domain;
            if (runtime.resolves(host)) return host;
        }
        return std::nullopt;
    };
    auto imap = first_resolving({"imap.", "mail."});
    if (!imap) return std::nullopt;
    // "mail." is in both lists, so a domain where only mail.example.org resolves gets that host
    // for both servers.
    auto smtp = first_resolving({"smtp.", "mail."});
    if (!smtp) return std::nullopt;
    DiscoveredSettings s = settings_for(email, domain, DiscoveryMethod::HostProbe);
    s.imap_host = *imap;
    // A name that resolves tells nothing about ports, so the customary ones are assumed: 993 for
    // IMAP over TLS and 587 for mail submission. No connection is made to confirm them.
    s.imap_port = 993;
    s.smtp_host = *smtp;
    s.smtp_port = 587;
    if (platform::debug_log_enabled()) log(fmt::format("discovered settings via host probe for {}", domain));
    return s;
}

}  // namespace

std::string_view display_discovery_method(DiscoveryMethod method) {
    switch (method) {
        case DiscoveryMethod::Preset: return "Provider Preset";
        case DiscoveryMethod::Ispdb: return "Mozilla ISPDB";
        case DiscoveryMethod::AutoconfigXml: return "Domain Autoconfig XML";
        case DiscoveryMethod::DnsSrv: return "DNS SRV (RFC 6186)";
        case DiscoveryMethod::HostProbe: return "Standard Host Probe";
    }
    return "Provider Preset";
}

DiscoveryRuntime default_discovery_runtime() { return DiscoveryRuntime{fetch_document, lookup_srv, host_resolves}; }

std::string ispdb_url(std::string_view domain) {
    return constants::endpoint_url(constants::ispdb_endpoint) + "/autoconfig/v1.1/" + std::string(domain);
}

std::string domain_autoconfig_url(std::string_view domain) {
    std::string base = constants::endpoint_url(constants::domain_autoconfig_endpoint);
    const std::string_view marker = "{domain}";
    // Only the first marker is replaced, and an endpoint without one is used as it stands.
    if (size_t at = base.find(marker); at != std::string::npos) base.replace(at, marker.size(), domain);
    return base + "/mail/config-v1.1.xml";
}

Result<DiscoveredSettings> autodiscover_settings(std::string_view email) {
    return autodiscover_settings(email, default_discovery_runtime());
}

Result<DiscoveredSettings> autodiscover_settings(std::string_view email_text, const DiscoveryRuntime& runtime) {
    const std::string email = unicode::trim(email_text);
    const size_t at = email.find('@');
    const bool one_at = at != std::string::npos && email.find('@', at + 1) == std::string::npos;
    if (!one_at || unicode::trim(email.substr(0, at)).empty() || unicode::trim(email.substr(at + 1)).empty()) {
        return make_error(fmt::format("Invalid email address '{}': expected format {}", email, example_address));
    }
    // Trimmed again because "a@ example.org" leaves a space in front once the address is cut at
    // the "@".
    const std::string domain = unicode::trim(email.substr(at + 1));
    // Refuses names such as "localhost" before the presets or the network are asked.
    if (domain.find('.') == std::string::npos) {
        return make_error(fmt::format("Invalid email domain '{}': missing domain extension (e.g. .com)", domain));
    }
    if (platform::debug_log_enabled()) log(fmt::format("starting autodiscovery for email: {} (domain: {})", email, domain));

    // A preset needs no network access, so a known provider is answered at once. The table search
    // ignores case, which is why the domain is lower-cased only for the result.
    if (const ProviderPreset* row = find_provider_preset(domain)) {
        if (platform::debug_log_enabled()) log(fmt::format("matched built-in preset for {}", domain));
        DiscoveredSettings s = settings_for(email, unicode::to_lower(domain), DiscoveryMethod::Preset);
        s.imap_host = std::string(row->imap_host);
        s.imap_port = row->imap_port;
        s.smtp_host = std::string(row->smtp_host);
        s.smtp_port = row->smtp_port;
        s.oauth2 = row->oauth2;
        if (row->note) s.provider_note = std::string(*row->note);
        return s;
    }

    // The domain goes into URLs and DNS queries: only a well-formed host name is looked up.
    if (is_valid_host_name(domain)) {
        // The order runs from published settings to guesses: documents and SRV records name their
        // hosts and ports, the probe assumes them. Probing earlier would let a guess hide what the
        // domain has published.
        if (auto s = from_autoconfig(email, domain, runtime)) return std::move(*s);
        if (auto s = from_dns_srv(email, domain, runtime)) return std::move(*s);
        if (auto s = from_host_probe(email, domain, runtime)) return std::move(*s);
    } else if (platform::debug_log_enabled()) {
        log(fmt::format("domain '{}' is not a valid host name; skipping network lookups", domain));
    }
    // What to do next is the caller's to say: a script is told the options, a person is asked.
    return make_error(fmt::format("Could not automatically discover mail settings for domain '{}'", domain));
}

}  // namespace qel::autodiscover
