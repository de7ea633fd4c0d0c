#pragma once
// The conversations of a server account, from its cache: the newest messages threaded, the
// thread ids stored back where they changed, then filtered and cut to the number asked for.

#include "base/result.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/store/mail_store.hpp"

namespace qel::store {

// Loads the newest `scan` messages, threads them, stores the thread ids, filters and cuts.
Result<ConversationList> build_conversations(cache::CacheDb& db, const ConversationQuery& query);

}  // namespace qel::store
