#pragma once
// The OAuth2 token store: tokens.toml in the configuration directory, one entry per account
// address. Read whole by every operation that needs it and rewritten whole by every save.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/email_config.hpp"

namespace qel::config {

struct TokenCache {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<int64_t> expires_at;  // seconds since the Unix epoch (UTC)

    bool operator==(const TokenCache&) const = default;
};

struct TokenStore {
    // Keyed by account_cache_key (earlier versions: account_address); keys compare exactly.
    // Ordered so the written file is stable.
    std::map<std::string, TokenCache> accounts;

    bool operator==(const TokenStore&) const = default;
};

struct OAuthTokenStatus {
    std::string account_name;
    bool authenticated = false;
    bool expired = true;
    std::optional<int64_t> expires_in;
    bool has_refresh_token = false;
};

// The whole store; every problem (no directory, no file, unreadable, not UTF-8, bad TOML, one bad
// entry) gives an empty store.
TokenStore load_token_store();

// Writes the store whole (0600, temp file, fsync, rename). Entries of the file on disk that the
// store does not hold and that still read correctly are kept, so a store that came from a failed
// load never wipes other accounts' tokens. No configuration directory: success, nothing written.
Status save_token_store(const TokenStore& store);

// The account's entry: under its account_cache_key, else under the address alone that earlier
// versions used (the next save puts it under the key); none when neither is there.
const TokenCache* find_account_tokens(const TokenStore& store, const EmailConfig& account);

// The state of the account's stored tokens (found by find_account_tokens).
OAuthTokenStatus oauth_token_status(const std::string& account_name, const EmailConfig& account);
OAuthTokenStatus token_status_in(const TokenStore& store, const std::string& account_name,
                                 const EmailConfig& account, int64_t now);

// {"account_name":..,"authenticated":..,"expired":..[,"expires_in":..],"has_refresh_token":..}
std::string serialize_oauth_token_status(const OAuthTokenStatus& status);

// The file's text form and its strict reader (any rule broken: an error text).
std::string format_token_store(const TokenStore& store);
Result<TokenStore> parse_token_store(std::string_view text);

}  // namespace qel::config
