#pragma once
// One configured mail account: its two servers, its user name and where its password or
// OAuth2 sign-in comes from. Read from and written to one [accounts.<name>] table.

#include <cstdint>
#include <optional>
#include <string>

namespace qel::config {

struct EmailConfig {
    std::string imap_host;
    uint16_t imap_port = 0;
    std::string smtp_host;
    uint16_t smtp_port = 0;
    std::string username;
    std::optional<std::string> password;
    std::optional<std::string> password_enc;
    std::optional<std::string> password_cmd;
    bool oauth2 = false;
    std::optional<std::string> client_id;
    std::optional<std::string> tenant_id;
    std::optional<uint64_t> timeout;
    std::string name;  // the table key; never written to the file

    bool operator==(const EmailConfig&) const = default;
};

// The account's trimmed user name, or its name when that is empty.
std::string account_address(const EmailConfig& account);

// The key of the account's cache directory and of its OAuth2 tokens: its address and its IMAP
// server ("alice@imap.example.org" for the user "alice"), so that two accounts with one user
// name on two servers never share either. Without a server, the address alone. Earlier versions
// keyed both by the address alone.
std::string account_cache_key(const EmailConfig& account);

// An independent copy of every field (records are plain values, so this is a copy).
inline EmailConfig clone_email_config(const EmailConfig& account) { return account; }

}  // namespace qel::config
