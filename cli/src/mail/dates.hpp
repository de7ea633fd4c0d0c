#pragma once
// Message timestamps rendered for people in the local time zone (RFC 2822, relative, compact)
// and dates typed for a search parsed into Unix seconds. 0 means "no date" and renders as "-".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::mail {

std::string format_rfc2822_time(int64_t timestamp);
std::string format_relative_time(int64_t timestamp);
std::string format_compact_time(int64_t timestamp);

// The same renderings with "now" given (Unix seconds), for tests and for callers that render
// many rows against one clock reading.
std::string format_relative_time_at(int64_t timestamp, int64_t now);
std::string format_compact_time_at(int64_t timestamp, int64_t now);

// "2024-03-05", "2024/03/05" or "05-Mar-2024" as midnight UTC, else an RFC 2822 date after
// 1970-01-01T00:00:00Z; none otherwise.
std::optional<int64_t> parse_search_date(std::string_view text);

}  // namespace qel::mail
