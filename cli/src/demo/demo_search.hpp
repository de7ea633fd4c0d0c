#pragma once
// Searching the demo mailbox: the scope of folders, the criteria of `search` applied to the
// stored messages, and the address-list matching the criteria share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mail/search_criteria.hpp"
#include "base/result.hpp"
#include "demo/demo_state.hpp"
#include "mail/message_records.hpp"

namespace qel::demo {

struct DemoSearchResult {
    std::vector<mail::EmailSummary> emails;  // newest first, then highest UID first
    std::vector<std::string> folders;        // the folders searched, as the mailbox names them
    size_t cache_fallback_count = 0;         // results taken from a local cache: never any here
};

// Searches the demo mailbox. Without folder options only INBOX (and the spam folders with
// `include_spam`); `folder` may name several folders separated by ","; `all_folders` searches
// every known folder but trash and all-mail ones. A requested folder the mailbox does not
// know is the error "Folder '{}' does not exist in demo mode. ...". The date and size criteria
// are not applied.
Result<DemoSearchResult> search_demo_mailbox(const DemoState& state, const std::optional<std::string>& folder,
                                             bool all_folders, bool include_spam,
                                             const mail::SearchCriteria& criteria, uint32_t limit);
Result<DemoSearchResult> search_demo_mailbox(const std::optional<std::string>& folder, bool all_folders,
                                             bool include_spam, const mail::SearchCriteria& criteria,
                                             uint32_t limit);

// Whether one entry of a comma-separated address list matches the term (by its text, address
// or domain), or has its address in `addresses`. An absent list never matches.
bool address_list_matches(const std::optional<std::string>& list, std::string_view term,
                          const std::unordered_set<std::string>& addresses);

}  // namespace qel::demo
