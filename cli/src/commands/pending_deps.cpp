// TEMPORARY: see pending_deps.hpp. Minimal behaviour so the commands build and run.

#include "commands/pending_deps.hpp"

#include "mail/cache/db.hpp"

namespace qel::sync {

Result<cache::CacheDb> sync_folder_for_listing(const config::EmailConfig& config, std::string_view, uint32_t, bool,
                                               bool) {
    return cache::open_account_cache(config::account_address(config));
}

}  // namespace qel::sync

