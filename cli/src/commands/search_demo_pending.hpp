#pragma once
// TEMPORARY: the demo mailbox's search, senders and conversations operations are being built
// separately. Until they land, these stand-ins (same names and arguments) answer every demo
// branch of `search`, `senders` and `conversations` with "not implemented yet". Delete this file
// and its .cpp when the demo mailbox provides them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/value_sets.hpp"
#include "commands/search_criteria.hpp"
#include "mail/conversation.hpp"
#include "mail/records.hpp"
#include "utils/result.hpp"

namespace qel::demo {

// The matches (at most `limit`) and the folders searched.
Result<std::pair<std::vector<mail::EmailSummary>, std::vector<std::string>>> search_demo_mailbox(
    const std::optional<std::string>& folder, bool all_folders, bool include_spam,
    const commands::SearchCriteria& criteria, uint32_t limit);

// The senders and the number of messages listed.
Result<std::pair<std::vector<mail::SenderSummary>, uint64_t>> demo_list_senders(const std::string& folder, uint32_t scan,
                                                                               uint32_t number, cli::SenderSort sort);

// The conversations in display order and the number of messages threaded.
Result<std::pair<std::vector<mail::ConversationSummary>, uint64_t>> demo_list_conversations(
    const std::optional<std::string>& folder, bool all_folders, const std::optional<std::string>& participant,
    bool unread_only, bool starred_only, bool exclude_newsletters, bool newsletters_only, uint64_t number,
    uint64_t scan, bool show_all);

}  // namespace qel::demo
