#pragma once
// Searching the cache without the server: one SQL statement over `emails`, built from fixed
// fragments with every user value bound as a parameter, then the body and content terms checked
// in the cached message files of the rows that passed. Also the folder names the cache knows and
// the mapping of requested names (Inbox, Sent, Spam, Trash, All Mail in any language, modified
// UTF-7 or not) onto them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mail/search_criteria.hpp"
#include "base/result.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/message_records.hpp"

namespace qel::cache {

// The statement and its bound values for the criteria over `folder_count` folders (the folder
// names come first among the values). Exposed for tests.
struct CacheSearchStatement {
    std::string sql;
    std::vector<std::variant<std::string, int64_t>> values;  // in bind order; the limit is bound last
    bool reads_files = false;                                // a body or content term: no LIMIT in SQL
};
CacheSearchStatement build_cache_search_statement(const std::vector<std::string>& folders,
                                                  const mail::SearchCriteria& criteria);

// Newest first (date, then UID, descending) across the folders, at most `limit`. An empty folder
// list searches every folder. Without a cache key, body and content terms match no file.
Result<std::vector<mail::EmailSummary>> search_cache(CacheDb& db, const std::optional<std::string>& key,
                                                     const std::vector<std::string>& folders,
                                                     const mail::SearchCriteria& criteria, uint32_t limit);

// The newest `scan` cached messages (all when 0) of one folder, or of every folder (optionally
// without the trash and spam folders: those the server marks \Trash or \Junk and those with
// one of the usual names, as a whole or below the personal namespace prefix), returned oldest
// first (date, then UID, ascending).
// Only the rows asked for are read: the limit is part of the statement.
Result<std::vector<mail::EmailSummary>> load_newest_conversation_source(CacheDb& db,
                                                                        const std::optional<std::string>& folder,
                                                                        bool exclude_trash_and_spam, uint64_t scan);

// Every folder name in the folder states or the messages, each once.
Result<std::vector<std::string>> list_cached_folder_names(CacheDb& db);

// The cached names for the requested ones, each resolved by imap::resolve_folder_name against
// the cached names with the marks and personal prefix of the last listing; each found name once.
// Strict: a name the cache cannot place is the error "Folder '<name>' does not exist in local
// cache. ..." (once a whole listing was recorded, the words of imap::missing_folder_text), and so is a folder the last listing gave only as the parent of others; lenient: the usual name of the role it asks for ("Sent", "Spam", "Trash",
// "All Mail"), else kept as requested.
Result<std::vector<std::string>> resolve_cached_folder_name(CacheDb& db, const std::vector<std::string>& requested,
                                                            bool strict);

}  // namespace qel::cache
