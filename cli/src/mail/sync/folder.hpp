#pragma once
// The refresh of one folder before `list`, `senders` and `conversations` answer from the cache.
//
// It brings the folder up to date with as little traffic as it can: when the folder holds the same
// messages as at the last refresh and every one of the window's is cached, at most a flag
// re-check; otherwise the sync's
// window of the newest messages without bodies, whose rows reach the cache through the sync's one
// stream (strategies.hpp). It takes no lock, never downloads bodies, and falls back to the cache
// when the server cannot be reached and the folder has cached messages. The open cache is handed
// to the caller, which queries it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/sync/account.hpp"
#include "mail/sync/sync_session.hpp"

namespace qel::sync {


// The line that says a listing answers from the cache as far as a running sync of the account
// has committed it, instead of refreshing the folder.
std::string sync_running_notice(std::string_view account_name, std::string_view shown = "mail");

// The cache a listing answers from.
struct ListingCache {
    cache::CacheDb db;
    // The refresh stored what it could and then stopped for lack of room (its rows, the newest
    // first, or the folder's state after them): the listing shows what was stored, then fails
    // with this, which names the folder.
    std::optional<ErrorText> unfinished;
};

// `window`: how many of the newest messages the caller shows or scans. `offline`: never contact
// the server. `refresh`: fetch the newest window again even when nothing changed. A refresh cut
// short otherwise is the error, naming the folder.
Result<ListingCache> sync_folder_for_listing(const config::EmailConfig& account, const std::string& folder,
                                             uint32_t window, bool offline, bool refresh,
                                             const ImapConnector& connect = imap::connect_imap);

// The online part after login: SELECT through LOGOUT. `unfinished` as ListingCache's.
Status refresh_folder_over_session(SyncSession& session, cache::CacheDb& db, std::string_view key,
                                   std::string_view account_name, const std::string& folder, uint32_t window,
                                   bool refresh, std::optional<ErrorText>& unfinished);

// Re-checks the flags of the newest max(window, 50) cached messages and of every unread one.
void check_cached_flags(SyncSession& session, cache::CacheDb& db, std::string_view key, std::string_view folder,
                        uint32_t window);

}  // namespace qel::sync
