/*
 * Holds the built-in table of mail providers and two ways to search it. find_provider_preset goes
 * by the address domain and gives a row; match_provider_preset tries that first, then falls back
 * to the server host names, which can recognise a provider behind a custom domain. Both scan from
 * the top and stop at the first hit, so row order decides where patterns overlap. The rows are a
 * function-local static, so the pointers and spans handed out stay valid while the program runs.
 */
#include "mail/autodiscover/provider_presets.hpp"

#include "base/ascii.hpp"
#include "mail/address.hpp"
#include "unicode/text.hpp"

namespace qel::autodiscover {

namespace {

using K = CredentialKind;

const std::vector<ProviderPreset>& table() {
    // Built on the first call and constant afterwards. Values are given by position, so each row
    // must keep the field order of ProviderPreset. Domain prefixes and host patterns have to be in
    // lower case, because they are compared byte by byte with lower-cased input. Order matters
    // too: "imap.gmail.com" and "imap.fastmail.com" both contain "mail.com", so the Gmail and
    // Fastmail rows must stay above the Mail.com row.
    static const std::vector<ProviderPreset> rows = {
        {"AgentMail",
         "AgentMail requires an API key for IMAP/SMTP authentication (generated from your dashboard at "
         "https://console.agentmail.to).",
         {"agentmail.to"}, std::nullopt, {"agentmail.to"},
         "imap.agentmail.to", 993, "smtp.agentmail.to", 465, K::ApiKey, false},
        {"Gmail / Google Workspace",
         "Gmail requires an App Password with 2-Step Verification enabled (https://myaccount.google.com/apppasswords). "
         "Your Google account login password will not work.",
         {"gmail.com", "googlemail.com"}, std::nullopt, {"gmail.com", "googlemail.com", "imap.gmail.com", "smtp.gmail.com"},
         "imap.gmail.com", 993, "smtp.gmail.com", 587, K::AppPassword, false},
        {"Outlook / Hotmail (Consumer)",
         "Personal Outlook accounts use Microsoft OAuth2 Device Code authorization.",
         {"outlook.com", "hotmail.com", "live.com", "msn.com"}, std::nullopt,
         {"outlook.office365.com", "smtp-mail.outlook.com"},
         "outlook.office365.com", 993, "smtp-mail.outlook.com", 587, K::Password, true},
        {"Microsoft 365 / Office 365 (Corporate)",
         "Microsoft 365 enterprise accounts use OAuth2 device code flow.",
         {"onmicrosoft.com"}, std::nullopt, {"smtp.office365.com"},
         "outlook.office365.com", 993, "smtp.office365.com", 587, K::Password, true},
        {"Apple iCloud",
         "iCloud requires an Apple App-Specific Password (https://appleid.apple.com).",
         {"icloud.com", "me.com", "mac.com"}, std::nullopt, {"mail.me.com", "icloud.com"},
         "imap.mail.me.com", 993, "smtp.mail.me.com", 587, K::AppSpecificPassword, false},
        {"Yahoo Mail",
         "Yahoo requires a generated App Password (https://login.yahoo.com/account/security). "
         "Your Yahoo account login password will not work.",
         {"yahoo.com", "ymail.com", "rocketmail.com"}, "yahoo.", {"mail.yahoo.com", "yahoo.com"},
         "imap.mail.yahoo.com", 993, "smtp.mail.yahoo.com", 587, K::AppPassword, false},
        {"Fastmail",
         "Fastmail requires a generated App Password in Settings -> Password & Security.",
         {"fastmail.com", "fastmail.fm"}, std::nullopt, {"fastmail.com"},
         "imap.fastmail.com", 993, "smtp.fastmail.com", 587, K::AppPassword, false},
        {"Proton Mail (Bridge)",
         "ProtonMail requires Proton Mail Bridge running locally on ports 1143 (IMAP) and 1025 (SMTP) and its "
         "generated Bridge password.",
         {"proton.me", "protonmail.com"}, std::nullopt, {},
         "127.0.0.1", 1143, "127.0.0.1", 1025, K::BridgePassword, false},
        {"Mail.com", std::nullopt,
         {"mail.com"}, std::nullopt, {"mail.com"},
         "imap.mail.com", 993, "smtp.mail.com", 587, K::Password, false},
        {"GMX Mail",
         "GMX requires enabling IMAP/POP3 access in webmail settings, and an App Password if 2-factor authentication "
         "is active (Account -> Security -> App Passwords).",
         {"gmx.com", "gmx.net", "gmx.de", "gmx.at", "gmx.us"}, std::nullopt, {"gmx.com", "gmx.net"},
         "imap.gmx.com", 993, "mail.gmx.net", 587, K::AppPassword, false},
        {"Zoho Mail",
         "Zoho Mail requires an Application-Specific Password (https://accounts.zoho.com).",
         {"zoho.com", "zohomail.com"}, std::nullopt, {"zoho.com"},
         "imappro.zoho.com", 993, "smtppro.zoho.com", 465, K::AppSpecificPassword, false},
        {"AOL Mail",
         "AOL requires a generated App Password (https://login.aol.com/account/security).",
         {"aol.com"}, std::nullopt, {"aol.com"},
         "imap.aol.com", 993, "smtp.aol.com", 587, K::AppPassword, false},
    };
    return rows;
}


// Copies the note into a string of its own, so the match does not depend on the row; a row without
// a note leaves it unset.
PresetMatch match_of(const ProviderPreset& row) {
    PresetMatch match;
    if (row.note) match.note = std::string(*row.note);
    match.kind = row.credential_kind;
    return match;
}

}  // namespace

std::span<const ProviderPreset> provider_presets() { return table(); }

const ProviderPreset* find_provider_preset(std::string_view domain) {
    const std::string lowered = unicode::to_lower(unicode::trim(domain));
    for (const ProviderPreset& row : table()) {
        for (std::string_view d : row.domains) {
            // The whole domain must be equal, so "mail.gmail.com" does not match "gmail.com".
            if (base::equal_ignoring_ascii_case(lowered, d)) return &row;
        }
        // Covers families of domains too many to list: "yahoo." matches "yahoo.co.uk", while its
        // final dot keeps "yahoomail.org" out.
        if (row.domain_prefix && lowered.starts_with(*row.domain_prefix)) return &row;
    }
    return nullptr;
}

PresetMatch match_provider_preset(std::string_view email, const std::optional<std::string>& imap_host,
                                  const std::optional<std::string>& smtp_host) {
    // The address has priority: when its domain is in the table, the host names are not looked at,
    // even if they point to another provider.
    if (const ProviderPreset* row = find_provider_preset(mail::email_domain(email))) return match_of(*row);
    // A missing host becomes an empty string, which contains none of the patterns, so one host
    // alone is enough for the search.
    const std::string imap = unicode::to_lower(unicode::trim(imap_host.value_or("")));
    const std::string smtp = unicode::to_lower(unicode::trim(smtp_host.value_or("")));
    if (imap.empty() && smtp.empty()) return {};
    for (const ProviderPreset& row : table()) {
        // A row without patterns, such as the Bridge one with its loopback hosts, can be found
        // only by domain.
        for (std::string_view pattern : row.host_patterns) {
            // A pattern may sit anywhere in the host, so "mail.yahoo.com" matches both
            // "imap.mail.yahoo.com" and "smtp.mail.yahoo.com", and a hit on either server settles
            // the row.
            if (imap.find(pattern) != std::string::npos || smtp.find(pattern) != std::string::npos) {
                return match_of(row);
            }
        }
    }
    return {};
}

}  // namespace qel::autodiscover
