#pragma once
// Substring patterns for SQLite's LIKE. Text typed by the user is matched literally: its "%",
// "_" and the escape character itself are escaped, so the SQL that uses the pattern must add
// ESCAPE '\' to every LIKE.

#include <string>
#include <string_view>

namespace qel::cache {

// The LIKE clause ending that makes "\" the escape character of the pattern.
inline constexpr std::string_view kLikeEscape = " ESCAPE '\\'";

// "%" + the needle with "\", "%" and "_" escaped + "%".
std::string like_contains_pattern(std::string_view needle);

}  // namespace qel::cache
