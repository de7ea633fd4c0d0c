#pragma once
// Built-in knowledge of well-known mail providers: their servers, whether they sign in with
// Microsoft OAuth2, the kind of secret they expect and a note for the user. Lookups take the
// first row that matches, so the order of the table matters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/autodiscover/credential_kind.hpp"

namespace qel::autodiscover {

struct ProviderPreset {
    std::string_view name;
    std::optional<std::string_view> note;
    std::vector<std::string_view> domains;         // lower-case mail domains
    std::optional<std::string_view> domain_prefix;  // a domain starting with this selects the row
    std::vector<std::string_view> host_patterns;   // found inside a configured host name
    std::string_view imap_host;
    uint16_t imap_port = 993;
    std::string_view smtp_host;
    uint16_t smtp_port = 587;
    CredentialKind credential_kind = CredentialKind::Password;
    bool oauth2 = false;
};

// The twelve rows, in lookup order.
std::span<const ProviderPreset> provider_presets();

// The row for a mail domain (trimmed and lower-cased first), or none.
const ProviderPreset* find_provider_preset(std::string_view domain);

struct PresetMatch {
    std::optional<std::string> note;
    CredentialKind kind = CredentialKind::Password;

    bool operator==(const PresetMatch&) const = default;
};

// The provider note and credential kind for an account: by the address's domain first, else by
// a host pattern found inside the IMAP or SMTP host; no note and Password when nothing matches.
PresetMatch match_provider_preset(std::string_view email, const std::optional<std::string>& imap_host,
                                  const std::optional<std::string>& smtp_host);

}  // namespace qel::autodiscover
