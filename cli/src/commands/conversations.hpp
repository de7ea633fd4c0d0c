#pragma once
// `qel conversations`: the account's conversations (threaded by its store) shown as JSON, a
// decorated table with optional message trees, or a plain aligned table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/conversation.hpp"
#include "mail/store/mail_store.hpp"
#include "terminal/output_look.hpp"

namespace qel::commands {

using store::ConversationList;
using store::ConversationQuery;

struct ConversationsView {
    std::string account_name;
    std::string username;
    std::string badge;  // the store's badge
    bool account_is_default = false;
};

// The decorated table fitted to the terminal, or the plain layout.
std::string render_conversations(const ConversationList& list, const ConversationQuery& query,
                                 const ConversationsView& view, const terminal::OutputLook& look);

}  // namespace qel::commands
