#pragma once
// `qel search`: the date checks, the filter line and the three outputs (JSON, the decorated table
// on a terminal, the plain aligned table in a pipe) of what the account's store found.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "mail/message_records.hpp"
#include "mail/search_criteria.hpp"
#include "mail/store/mail_store.hpp"
#include "terminal/output_look.hpp"

namespace qel::commands {

using mail::SearchCriteria;

using store::SearchOutcome;

// A --since or --before value that reads as no date is refused here, so it never reaches the
// server as typed and never widens a search silently.
Status check_search_dates(const SearchCriteria& criteria);

// "Query: 'x', Unread only, ..." in the criteria's field order; none without any filter.
std::optional<std::string> search_filter_text(const SearchCriteria& criteria);

struct SearchHeading {
    std::string account_name;
    std::string username;
    std::string badge;  // the store's badge
    bool account_is_default = false;
};

// The human output of a finished search: the decorated table fitted to the terminal, or the
// plain layout.
std::string render_search_results(const SearchOutcome& outcome, const SearchCriteria& criteria, uint32_t number,
                                  const SearchHeading& heading, const terminal::OutputLook& look);

}  // namespace qel::commands
