#pragma once
// Reading the few values autodiscovery needs from an autoconfiguration document (the
// Thunderbird "clientConfig" format), by plain text scanning: the first incoming IMAP and
// outgoing SMTP server entries and whether any server signs in with OAuth2.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::autodiscover {

struct AutoconfigServer {
    std::string hostname;
    uint16_t port = 0;

    bool operator==(const AutoconfigServer&) const = default;
};

// The trimmed text between the first "<element>" and the next "</element>", or none.
std::optional<std::string> extract_tag_text(std::string_view text, std::string_view element);

// The first <element ...>...</element> block that contains type="<type>", read for its hostname
// and port; none when that block lacks either or its port is not a 16-bit number.
std::optional<AutoconfigServer> find_autoconfig_server(std::string_view document, std::string_view element,
                                                       std::string_view type);

// Whether the document names OAuth2 as an authentication method of any server.
bool autoconfig_mentions_oauth2(std::string_view document);

// Decimal digits with an optional leading '+', at most 65535 (surrounding white space allowed).
std::optional<uint16_t> parse_port_text(std::string_view text);

}  // namespace qel::autodiscover
