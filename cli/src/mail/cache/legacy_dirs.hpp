#pragma once
// Earlier versions kept an account's cache under its address alone (<cache>/alice/), so two
// accounts with one user name on two servers shared it. The cache is now keyed by the address
// and the server (config::account_cache_key); an existing cache moves to its new name once, so
// nothing is fetched again. A directory that two configured accounts could both claim is never
// moved (its mail may be either's, or both's): those accounts start fresh, and the old directory
// stays for the storage commands to show and purge.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/email_config.hpp"

namespace qel::cache {

// For every earlier directory that exactly one account key claims and whose new directory does
// not exist: renames it to the new name, unless it is not an account cache (a link, a user's own
// directory) or a sync still holds its lock. Never fails; returns the new directories.
std::vector<std::filesystem::path> adopt_legacy_account_caches(const std::map<std::string, config::EmailConfig>& accounts);

}  // namespace qel::cache
