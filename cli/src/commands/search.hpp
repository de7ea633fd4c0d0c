#pragma once
// `qel search`: the path (demo mailbox, cache only, or the server with the cache as fallback),
// the folders searched and their scope label, and the three outputs (JSON, the decorated table
// with colour, the plain aligned table without).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/search_criteria.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/records.hpp"
#include "utils/result.hpp"

namespace qel::commands {

// What a search found and how its scope is labelled.
struct SearchOutcome {
    std::vector<mail::EmailSummary> emails;
    std::vector<std::string> scope;  // folder names as stored, or one "All Folders" label
};

// The folders the cache search looks in and the scope labels, from the folder options. Strict
// resolution fails on a folder the cache does not know.
struct CacheFolderPlan {
    std::vector<std::string> searched;
    std::vector<std::string> labels;
};
Result<CacheFolderPlan> plan_cache_folders(cache::CacheDb& db, const std::optional<std::string>& folder, bool all_folders,
                                         bool include_spam, bool strict);

// A --since or --before value that reads as no date is refused here, so it never reaches the
// server as typed and never widens a search silently.
Status check_search_dates(const SearchCriteria& criteria);

// "Query: 'x', Unread only, ..." in the criteria's field order; none without any filter.
std::optional<std::string> search_filter_text(const SearchCriteria& criteria);

struct SearchHeading {
    std::string account_name;
    std::string username;
    bool demo = false;
    bool account_is_default = false;
};

// The human output of a finished search; `width` is the terminal width.
std::string render_search_results(const SearchOutcome& outcome, const SearchCriteria& criteria, uint32_t number,
                                  const SearchHeading& heading, bool color, unsigned width);

}  // namespace qel::commands
