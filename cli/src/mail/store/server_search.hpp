#pragma once
// The search of a server account: on the server with the cache as fallback, or the cache alone
// offline; and the folders a cache search looks in, with the scope label shown for them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/store/mail_store.hpp"

namespace qel::store {

// The folders the cache search looks in and the scope labels, from the folder options (typed
// names in their modified UTF-7 form, as the cache keeps them). Strict resolution fails on a
// folder the cache does not know.
struct CacheFolderPlan {
    std::vector<std::string> searched;
    std::vector<std::string> labels;
};
Result<CacheFolderPlan> plan_cache_folders(cache::CacheDb& db, const std::optional<std::string>& folder,
                                           bool all_folders, bool include_spam, bool strict);

// The answer of a command that fell back to the cache because the server failed with `failure`:
// the offline notice on standard error and the answer, or the failure itself when the cache has
// nothing to show (`empty`).
void print_offline_notice(const config::EmailConfig& account, const ErrorText& failure, std::string_view shown);
template <typename T>
Result<T> answered_from_cache(const config::EmailConfig& account, const ErrorText& failure, T answer, bool empty) {
    if (empty) return make_error(failure);
    print_offline_notice(account, failure, "mail");
    return answer;
}

// Whether the cache answers for a server search that failed with `failure`: when the server could
// not be reached or refused the login, not when the folder is missing on the server or the server
// refused the search (the cache would hide the user's mistake).
bool cache_may_answer(const ErrorText& failure);

// Offline: the cache only, strict about named folders. Online: the server; when it cannot be
// reached, the cache answers instead with the offline notice, also when nothing it holds matches.
// A missing folder or a refusal by the server, or a fallback that fails or has none of the folders
// asked for, is the server's error.
Result<SearchOutcome> search_server_account(const config::EmailConfig& account, const SearchRequest& request,
                                            bool offline);

}  // namespace qel::store
