#pragma once
// The kind of a failure as qel's JSON names it: each ErrorKind's key in the "kinds" of
// cli/src/outcomes/outcome_texts.json, the one vocabulary Nuvra's window decides on. A failure
// under --json is one object on standard output, {"error":…,"kind":…,"status":"error"}; an answer
// the cache gave because the server failed names that failure as {"kind":…,"error":…}.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::outcomes {

// The key of `kind` (every ErrorKind has one, a key of the table's "kinds").
std::string_view failure_kind(ErrorKind kind);

// The one line a failed command writes on standard output under --json.
std::string failure_json_line(std::string_view text, std::string_view kind);
inline std::string failure_json_line(const ErrorText& failure) {
    return failure_json_line(failure, failure_kind(failure.kind()));
}

// `,"source":"server"`, or `,"source":"cache"` with `"fallback":{"kind":…,"error":…}` when the
// cache stood in for a server that failed: the fields a reading command's JSON record ends with.
std::string source_json_fields(bool from_cache, const ErrorText* fallback);

// `record` (one JSON object) with those fields added before its closing brace.
void add_source_fields(std::string& record, std::string_view fields);

}  // namespace qel::outcomes
