#pragma once
// TEMPORARY: stand-ins for pieces being built on other branches (the listing refresh). Same names and signatures as the real headers; this
// file and pending_deps.cpp are deleted when those land on main.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/email_config.hpp"
#include "mail/cache/sqlite_db.hpp"
#include "mail/records.hpp"
#include "utils/result.hpp"

namespace qel::sync {
Result<cache::CacheDb> sync_folder_for_listing(const config::EmailConfig& config, std::string_view folder,
                                               uint32_t window, bool offline, bool refresh);
}  // namespace qel::sync

