#pragma once
// `qel conversations`: the cached messages of one folder or of the active mailboxes threaded
// into conversations, thread ids stored back, filtered, and shown as JSON, a decorated table with
// optional message trees, or a plain aligned table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/cache/sqlite_db.hpp"
#include "mail/conversation.hpp"
#include "utils/result.hpp"

namespace qel::commands {

struct ConversationQuery {
    std::optional<std::string> folder;
    std::optional<std::string> participant;  // as typed
    uint64_t number = 10;                    // 0: no limit
    uint64_t scan = 100;                     // 0: no limit
    bool all_folders = false;
    bool unread_only = false;
    bool starred_only = false;
    bool exclude_newsletters = false;
    bool newsletters_only = false;
    bool show_all = false;
};

struct ConversationList {
    std::vector<mail::ConversationSummary> conversations;  // display order
    uint64_t scanned = 0;                                  // messages threaded
};

// Loads the newest `scan` messages, threads them, stores the thread ids, filters and cuts.
Result<ConversationList> build_conversations(cache::CacheDb& db, const ConversationQuery& query);

struct ConversationsView {
    std::string account_name;
    std::string username;
    bool demo = false;
    bool account_is_default = false;
};

std::string render_conversations(const ConversationList& list, const ConversationQuery& query,
                                 const ConversationsView& view, bool color, unsigned width);

}  // namespace qel::commands
