#pragma once
// The server side of `search`: one IMAP session for the account, the folders chosen (one, a
// list, or every selectable folder but Trash and All Mail), each searched in turn, the cache kept
// in step with what the server returned, cached matches the server did not return added after
// their flags are checked on the server, and one merged list, newest first.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/search_criteria.hpp"
#include "base/result.hpp"
#include "config/email_config.hpp"
#include "mail/imap/client.hpp"
#include "mail/message_records.hpp"

namespace qel::search {

struct OnlineSearchResult {
    std::vector<mail::EmailSummary> emails;  // newest first, at most the limit
    std::vector<std::string> folders;        // searched server names, or one "All Folders" label
    // The disk ran out of room while the matches were stored: the results are the rows stored,
    // and the command fails with this once it has shown them.
    std::optional<ErrorText> unfinished;
};

using SearchConnector = std::function<Result<std::unique_ptr<imap::Client>>(const config::EmailConfig&)>;

// Connects with `connect_imap` unless a connector is given (tests).
Result<OnlineSearchResult> search_online(const config::EmailConfig& account, const std::optional<std::string>& folders,
                                         bool all_folders, bool include_spam, const mail::SearchCriteria& criteria,
                                         uint32_t limit, const SearchConnector& connect = {});

}  // namespace qel::search
