#pragma once
// TEMPORARY: stand-ins for two pieces being finished on other branches, with their names and
// arguments: the aligned-column table writer and the folder refresh before listing. Delete this
// file and its .cpp, and include "commands/aligned_table.hpp" and "mail/sync/folder.hpp"
// instead, when those land.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/email_config.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "utils/result.hpp"

namespace qel::commands {
struct AlignedTableOptions {
    unsigned min_width = 2;
    unsigned padding = 2;
};
std::string align_columns(std::string_view text, AlignedTableOptions options = {});
}  // namespace qel::commands

namespace qel::sync {
// Stand-in: opens the cache without contacting the server; online it reports the refresh as
// not built yet.
Result<cache::CacheDb> sync_folder_for_listing(const config::EmailConfig& account, const std::string& folder,
                                               uint32_t window, bool offline, bool refresh);
}  // namespace qel::sync
