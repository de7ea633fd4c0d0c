#pragma once
// Wall-clock time as the cache, the token store and the update check record it.

#include <cstdint>

namespace qel::base {

// Whole seconds since the Unix epoch (UTC).
int64_t unix_now();

}  // namespace qel::base
