/*
 * Renders Unix timestamps as local time and parses typed search dates into Unix seconds. The
 * renderers go through one bounded conversion to calendar fields and give "-" when the timestamp
 * is 0 or the conversion fails. The relative and compact forms do their work in the versions that
 * take "now"; the short forms only read the clock and pass it on. Parsing tries the plain date
 * patterns over the whole trimmed text first and falls back on the RFC 2822 parser.
 */
#include "mail/dates.hpp"

#include <time.h>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "html/text_scan.hpp"
#include "mail/mime/rfc2822_date.hpp"

namespace qel::mail {

namespace {

// Indexed by tm_wday, where 0 is Sunday. The names are fixed English ones because RFC 2822 dates
// must not follow the user's locale.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Local time of a timestamp, or none when it cannot be represented.
std::optional<struct tm> local_time(int64_t timestamp) {
    // Keep to years a 32-bit tm_year and the formats below can carry.
    constexpr int64_t kLimit = 8'000'000'000'000LL;
    // The limit lies roughly 253,000 years either side of 1970, well inside what an int tm_year
    // holds.
    if (timestamp < -kLimit || timestamp > kLimit) return std::nullopt;
    time_t t = static_cast<time_t>(timestamp);
    struct tm result {};
    if (::localtime_r(&t, &result) == nullptr) return std::nullopt;
    return result;
}

// Turns a local calendar date into a running day count, so that the day before is a difference of
// 1 across month and year ends too. tm_year counts from 1900 and tm_mon from 0, hence the two
// shifts.
int64_t day_number(const struct tm& tm) {
    return mime::days_from_civil(static_cast<int64_t>(tm.tm_year) + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                 static_cast<unsigned>(tm.tm_mday));
}

int64_t year_of(const struct tm& tm) { return static_cast<int64_t>(tm.tm_year) + 1900; }

std::string day_month(const struct tm& tm) { return fmt::format("{:02} {}", tm.tm_mday, kMonths[tm.tm_mon]); }

}  // namespace

std::string format_rfc2822_time(int64_t timestamp) {
    if (timestamp == 0) return "-";
    auto tm = local_time(timestamp);
    if (!tm) return "-";
    // tm_gmtoff is in seconds east of UTC. The sign is taken off before the split into hours and
    // minutes: -12600 becomes -210 minutes, then '-', 3 and 30, printed as "-0330".
    long offset = tm->tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[tm->tm_wday], tm->tm_mday,
                       kMonths[tm->tm_mon], year_of(*tm), tm->tm_hour, tm->tm_min, tm->tm_sec, sign, offset / 60,
                       offset % 60);
}

std::string format_relative_time(int64_t timestamp) { return format_relative_time_at(timestamp, base::unix_now()); }
std::string format_compact_time(int64_t timestamp) { return format_compact_time_at(timestamp, base::unix_now()); }

std::string format_relative_time_at(int64_t timestamp, int64_t now) {
    if (timestamp == 0) return "-";
    auto then = local_time(timestamp);
    auto today = local_time(now);
    if (!then || !today) return "-";
    const int64_t age = now - timestamp;
    const int64_t then_day = day_number(*then);
    const int64_t today_day = day_number(*today);
    // Up to 30 seconds ahead still counts as now, which absorbs small differences between clocks.
    // Times further ahead match none of the age ranges and end as a plain date.
    if (age >= -30 && age <= 59) return "just now";
    if (age >= 60 && age <= 3599) return fmt::format("{}m ago", age / 60);
    // Hours are used only within one local day. A message of 23:00 seen at 01:00 is two hours old
    // but reads "Yesterday".
    if (age >= 3600 && age <= 86399 && then_day == today_day) return fmt::format("{}h ago", age / 3600);
    if (today_day - then_day == 1) return "Yesterday";
    // Adding half a day rounds to the nearest day: 60 hours are 216000 seconds, (216000 + 43200) /
    // 86400 = 3, so "3d ago".
    if (age >= 86400 && age <= 604799) return fmt::format("{}d ago", (age + 43200) / 86400);
    if (year_of(*then) == year_of(*today)) return day_month(*then);
    return fmt::format("{} {:04}", day_month(*then), year_of(*then));
}

std::string format_compact_time_at(int64_t timestamp, int64_t now) {
    if (timestamp == 0) return "-";
    auto then = local_time(timestamp);
    auto today = local_time(now);
    if (!then || !today) return "-";
    if (day_number(*then) == day_number(*today)) return fmt::format("{:02}:{:02}", then->tm_hour, then->tm_min);
    if (year_of(*then) == year_of(*today)) return fmt::format("{} {:02}:{:02}", day_month(*then), then->tm_hour, then->tm_min);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", year_of(*then), then->tm_mon + 1, then->tm_mday, then->tm_hour,
                       then->tm_min);
}

namespace {

// Reads up to max_digits digits and fails when there are fewer than min_digits. pos moves past the
// digits even on failure, so a caller must give up and not retry from it. Surplus digits stay
// unread: in "20245-01-01" the year stops at 2024 and the separator check then fails on the 5.
bool read_number(std::string_view text, size_t& pos, size_t min_digits, size_t max_digits, int64_t& value) {
    size_t start = pos;
    value = 0;
    while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos - start >= min_digits;
}

bool expect(std::string_view text, size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// The month is checked first because it indexes the table of lengths. February has 29 days in 2000
// and 2024 but 28 in 1900.
bool valid_date(int64_t year, int64_t month, int64_t day) {
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int limit = kDaysIn[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= limit;
}

// An impossible date such as 2023-02-29 gives none instead of rolling over into March.
std::optional<int64_t> midnight_utc(int64_t year, int64_t month, int64_t day) {
    if (!valid_date(year, month, day)) return std::nullopt;
    return mime::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
}

// "%Y-%m-%d" or "%Y/%m/%d" over the whole text.
std::optional<int64_t> parse_ymd(std::string_view text, char separator) {
    size_t pos = 0;
    int64_t year = 0, month = 0, day = 0;
    if (!read_number(text, pos, 1, 4, year) || !expect(text, pos, separator) || !read_number(text, pos, 1, 2, month) ||
        !expect(text, pos, separator) || !read_number(text, pos, 1, 2, day) || pos != text.size()) {
        return std::nullopt;
    }
    return midnight_utc(year, month, day);
}

// "%d-%b-%Y" over the whole text (month abbreviation or full name, any case).
std::optional<int64_t> parse_dmy(std::string_view text) {
    size_t pos = 0;
    int64_t year = 0, day = 0;
    if (!read_number(text, pos, 1, 2, day) || !expect(text, pos, '-')) return std::nullopt;
    // The month is whatever stands between the two hyphens, so its length is left to month_number,
    // whose 0 means no such month.
    size_t dash = text.find('-', pos);
    if (dash == std::string_view::npos) return std::nullopt;
    int month = mime::month_number(text.substr(pos, dash - pos));
    if (month == 0) return std::nullopt;
    pos = dash + 1;
    if (!read_number(text, pos, 1, 4, year) || pos != text.size()) return std::nullopt;
    return midnight_utc(year, month, day);
}

}  // namespace

std::optional<int64_t> parse_search_date(std::string_view text) {
    std::string_view trimmed = html::trim_space(text);
    if (auto value = parse_ymd(trimmed, '-')) return value;
    if (auto value = parse_ymd(trimmed, '/')) return value;
    if (auto value = parse_dmy(trimmed)) return value;
    auto value = mime::parse_rfc2822_date(trimmed);
    // This form must lie after the epoch, since 0 stands for "no date". The plain patterns above
    // have no such limit: 1960-01-01 gives a negative number.
    if (value && *value > 0) return value;
    return std::nullopt;
}

}  // namespace qel::mail
