#pragma once
// The per-account cache database `cache.db`: opening (WAL, 5 s busy timeout), the schema with its
// in-place upgrades, and the filling of missing threading headers from cached bodies.
//
// Every operation opens the cache, uses it on its own thread and drops it. When the disk database
// cannot be used the operation gets a throwaway in-memory database instead of an error; callers
// that must not pretend to have stored something check `CacheDb::in_memory()`.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mail/cache/sqlite_db.hpp"

namespace qel::cache {

// Oldest SQLite the cache works with (upserts, DROP COLUMN).
constexpr int kMinimumSqliteVersion = 3035000;

// Fails only when SQLite is too old or even the in-memory fallback cannot be made.
Result<CacheDb> open_account_cache(std::string_view key);

// For answers from the cache alone (--offline): the disk database, or an error that says the
// cache could not be read, with SQLite's reason, the file and how to rebuild it. Never the empty
// in-memory stand-in, whose emptiness would pass for "nothing cached yet".
Result<CacheDb> open_account_cache_for_reading(std::string_view key);

// Creates and upgrades the schema; run by open_account_cache on every open.
Status create_cache_schema(CacheDb& db);

// Fills message_id, in_reply_to and references_header of rows that have a body but no
// Message-ID; returns how many rows it handled.
Result<uint64_t> backfill_thread_headers(CacheDb& db, std::string_view key);

// The Message-ID given to a cached message whose body has none.
std::string synthesized_message_id(uint32_t uid, std::string_view folder);

// Checks the linked SQLite library's version.
Status check_sqlite_version(int version_number);

}  // namespace qel::cache
