#pragma once
// Where a reading command's answer came from: the server, or the cache, and then the failure the
// cache stood in for. The paths that answer from the cache record it here as they do (one command
// runs per process), and the command's JSON says it; on the console the failure is said once, with
// its advice once.

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "config/email_config.hpp"

namespace qel::mail {

struct CacheAnswer {
    std::optional<ErrorText> fallback;  // the server's failure, when one made the cache answer
};

// The cache answered by choice (offline, or beside a running sync).
void note_cache_answer();

// The cache answers because the server failed with `failure`: the offline notice on standard
// error (with the remedy of a refused login after it), said once per run, and the record.
// `shown` is what the command displays ("mail", "folders").
void answer_from_cache(const config::EmailConfig& account, const ErrorText& failure, std::string_view shown);

// What this run recorded; none when every answer came from the server.
std::optional<CacheAnswer> cache_answer();

}  // namespace qel::mail
