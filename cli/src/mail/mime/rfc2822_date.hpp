#pragma once
// RFC 2822 dates as Unix seconds, read leniently: the weekday is ignored (also a wrong one),
// English month abbreviations or full names in any case, two- and three-digit years, numeric
// zones or UT, UTC, GMT, Z, EST, EDT, CST, CDT, MST, MDT, PST, PDT; an unknown or missing zone
// counts as +0000; comments and trailing text after the zone are ignored.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel::mail::mime {

std::optional<int64_t> parse_rfc2822_date(std::string_view text);

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

// The English month number (1-12) of an abbreviation or full name, any case; 0 when none.
int month_number(std::string_view name);

}  // namespace qel::mail::mime
