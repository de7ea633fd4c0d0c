// TEMPORARY stand-ins; see search_demo_pending.hpp.
#include "commands/search_demo_pending.hpp"

namespace qel::demo {

// The arguments stay unnamed because none is read: the call fails whatever folder, criteria or
// limit it gets, so a caller always lands on its error path.
Result<std::pair<std::vector<mail::EmailSummary>, std::vector<std::string>>> search_demo_mailbox(
    const std::optional<std::string>&, bool, bool, const commands::SearchCriteria&, uint32_t) {
    return make_error("not implemented yet: search in the demo account");
}

// An error rather than an empty list with a zero count, which would read as a mailbox without
// senders.
Result<std::pair<std::vector<mail::SenderSummary>, uint64_t>> demo_list_senders(const std::string&, uint32_t, uint32_t,
                                                                               cli::SenderSort) {
    return make_error("not implemented yet: senders in the demo account");
}

Result<std::pair<std::vector<mail::ConversationSummary>, uint64_t>> demo_list_conversations(
    const std::optional<std::string>&, bool, const std::optional<std::string>&, bool, bool, bool, bool, uint64_t,
    uint64_t, bool) {
    return make_error("not implemented yet: conversations in the demo account");
}

}  // namespace qel::demo
