#pragma once
// The search of a server account: on the server with the cache as fallback, or the cache alone
// offline; and the folders a cache search looks in, with the scope label shown for them.

#include <optional>
#include <string>
#include <vector>

#include "config/email_config.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/store/mail_store.hpp"
#include "utils/result.hpp"

namespace qel::store {

// The folders the cache search looks in and the scope labels, from the folder options. Strict
// resolution fails on a folder the cache does not know.
struct CacheFolderPlan {
    std::vector<std::string> searched;
    std::vector<std::string> labels;
};
Result<CacheFolderPlan> plan_cache_folders(cache::CacheDb& db, const std::optional<std::string>& folder,
                                           bool all_folders, bool include_spam, bool strict);

// Offline: the cache only, strict about named folders. Online: the server; when it fails for any
// reason but a missing folder, the cache answers instead, and when that fails too, the server's
// error stands.
Result<SearchOutcome> search_server_account(const config::EmailConfig& account, const SearchRequest& request,
                                            bool offline);

}  // namespace qel::store
