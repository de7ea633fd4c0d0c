#pragma once
// Finding an address's IMAP and SMTP servers: the built-in provider table, then
// autoconfiguration documents (the public ISP database, then the domain's own autoconfig host
// over HTTPS), then DNS SRV records (RFC 6186), then conventional host names that resolve.
// The first source that gives both servers answers. Everything that comes from the network is
// checked (host names, ports) before it is used.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mail/autodiscover/srv_lookup.hpp"

namespace qel::autodiscover {

enum class DiscoveryMethod : uint8_t { Preset = 0, Ispdb = 1, AutoconfigXml = 2, DnsSrv = 3, HostProbe = 4 };

// "Provider Preset", "Mozilla ISPDB", "Domain Autoconfig XML", "DNS SRV (RFC 6186)",
// "Standard Host Probe".
std::string_view display_discovery_method(DiscoveryMethod method);

struct DiscoveredSettings {
    std::string email;   // trimmed, as written
    std::string domain;  // lower-cased for a preset, as written otherwise
    std::string imap_host;
    uint16_t imap_port = 0;
    std::string smtp_host;
    uint16_t smtp_port = 0;
    bool oauth2 = false;
    DiscoveryMethod method = DiscoveryMethod::Preset;
    std::optional<std::string> provider_note;  // presets only
};

// The outside effects of discovery, replaced in tests.
struct DiscoveryRuntime {
    // The body of a 2xx reply to a GET of the URL, none on any failure.
    std::function<std::optional<std::string>(const std::string& url)> fetch;
    std::function<std::optional<SrvTarget>(const std::string& name)> srv;
    // Whether the host name resolves to at least one address.
    std::function<bool(const std::string& host)> resolves;
};

DiscoveryRuntime default_discovery_runtime();

// The three autoconfiguration URLs tried for a domain, ISP database first.
std::string ispdb_url(std::string_view domain);
std::string domain_autoconfig_url(std::string_view domain);

Result<DiscoveredSettings> autodiscover_settings(std::string_view email);
Result<DiscoveredSettings> autodiscover_settings(std::string_view email, const DiscoveryRuntime& runtime);

}  // namespace qel::autodiscover
