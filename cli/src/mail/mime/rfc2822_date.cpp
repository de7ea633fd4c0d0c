/*
 * Converts the text of a mail date to Unix seconds in UTC. parse_rfc2822_date removes comments,
 * splits the rest into tokens and walks them with one index: an optional weekday, day and month in
 * either order, the year, then a time and a zone if there are any. month_number both reads the
 * month and tells a leading weekday from a month name. days_from_civil supplies the day count to
 * which the time is added and from which the zone offset is taken.
 */
#include "mail/mime/rfc2822_date.hpp"

#include <string>
#include <vector>

#include "base/ascii.hpp"

namespace qel::mail::mime {

namespace {

bool all_digits(std::string_view text) {
    // Empty text is refused, so a missing time field as in "10::30" fails the date.
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool all_alpha(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

int to_int(std::string_view digits) {
    int value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // Stops before `int` can overflow: a value of at most 100000000 times ten plus nine still
        // fits.
        if (value > 100000000) return value;
    }
    return value;
}

// The token must not be empty, since its first character is read at once; the splitter below
// produces no empty tokens. Nullopt rejects the whole date.
std::optional<int> zone_offset_minutes(std::string_view token) {
    if ((token[0] == '+' || token[0] == '-') && token.size() >= 3) {
        std::string digits;
        for (char c : token.substr(1)) {
            if (c == ':') continue;
            digits += c;
        }
        if (!all_digits(digits) || (digits.size() != 4 && digits.size() != 2)) return std::nullopt;
        int hours = to_int(std::string_view(digits).substr(0, 2));
        int minutes = digits.size() == 4 ? to_int(std::string_view(digits).substr(2, 2)) : 0;
        if (minutes > 59) return std::nullopt;
        // "+05:30" loses its colon and gives 5 * 60 + 30 = 330; "-0800" gives -480.
        int offset = hours * 60 + minutes;
        return token[0] == '-' ? -offset : offset;
    }
    std::string zone = base::ascii_lowered(token);
    struct Named {
        std::string_view name;
        int hours;
    };
    static constexpr Named kZones[] = {{"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4},
                                       {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
    for (const auto& named : kZones) {
        if (zone == named.name) return named.hours * 60;
    }
    return 0;  // unknown zones are taken as +0000 (RFC 2822 section 4.3)
}

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year.
    y -= m <= 2;
    // Division truncates towards zero; subtracting 399 first makes it round down for negative
    // years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. The unsigned sum wraps to m - 3 for March onwards; January becomes month
    // 10, so 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and `doe` is 135080, so
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int month_number(std::string_view name) {
    static constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                                   "july",    "august",   "september", "october", "november", "december"};
    std::string lower = base::ascii_lowered(name);
    if (lower.size() < 3) return 0;
    for (int i = 0; i < 12; ++i) {
        // Only the full name or exactly its first three letters match; "marc" gives 0.
        if (lower == kMonths[i] || lower == kMonths[i].substr(0, 3)) return i + 1;
    }
    if (lower == "sept") return 9;
    return 0;
}

std::optional<int64_t> parse_rfc2822_date(std::string_view text) {
    // Comments removed, then split at white space and commas.
    std::string cleaned;
    // Counts nesting, so "(a (b) c)" is removed whole. A ")" outside a comment is kept as text.
    int depth = 0;
    for (char c : text) {
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        else if (depth == 0) cleaned += c;
    }
    // The tokens are views into `cleaned`, which must not change from here on.
    std::vector<std::string_view> tokens;
    std::string_view rest = cleaned;
    size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '\t' || rest[pos] == ',' || rest[pos] == '\r' || rest[pos] == '\n')) ++pos;
        size_t start = pos;
        while (pos < rest.size() && !(rest[pos] == ' ' || rest[pos] == '\t' || rest[pos] == ',' || rest[pos] == '\r' || rest[pos] == '\n')) ++pos;
        if (pos > start) tokens.push_back(rest.substr(start, pos - start));
    }
    size_t i = 0;
    // The weekday, whatever it says (also a wrong or misspelt one).
    if (i < tokens.size() && all_alpha(tokens[i]) && month_number(tokens[i]) == 0) ++i;
    // Day, month and year must all be there; this also keeps the token reads below in range.
    if (i + 3 > tokens.size()) return std::nullopt;

    int day = 0;
    int month = 0;
    // The assignment inside the condition keeps the month found; zero means no month and leads on
    // to the other order.
    if (all_digits(tokens[i]) && tokens[i].size() <= 2 && (month = month_number(tokens[i + 1])) != 0) {
        day = to_int(tokens[i]);  // 5 Mar 2024
    } else if ((month = month_number(tokens[i])) != 0 && all_digits(tokens[i + 1]) && tokens[i + 1].size() <= 2) {
        day = to_int(tokens[i + 1]);  // Mar 5 2024
    } else {
        return std::nullopt;
    }
    i += 2;
    std::string_view year_token = tokens[i++];
    if (!all_digits(year_token) || year_token.size() < 2 || year_token.size() > 4) return std::nullopt;
    int64_t year = to_int(year_token);
    // 49 becomes 2049, 50 becomes 1950, and the three-digit 124 becomes 2024.
    if (year_token.size() == 2) year += year < 50 ? 2000 : 1900;
    else if (year_token.size() == 3) year += 1900;
    if (day < 1 || day > 31) return std::nullopt;

    int hour = 0;
    int minute = 0;
    int second = 0;
    // A date without a time counts as midnight, +0000.
    if (i < tokens.size()) {
        std::string_view time = tokens[i++];
        std::vector<std::string_view> fields;
        size_t start = 0;
        while (true) {
            size_t colon = time.find(':', start);
            fields.push_back(time.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
        for (auto field : fields) {
            if (!all_digits(field) || field.size() > 2) return std::nullopt;
        }
        hour = to_int(fields[0]);
        minute = to_int(fields[1]);
        second = fields.size() == 3 ? to_int(fields[2]) : 0;
        // Second 60 is let through for leap seconds and counts as the first second of the next
        // minute.
        if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    }
    int offset = 0;
    if (i < tokens.size()) {
        auto zone = zone_offset_minutes(tokens[i]);
        if (!zone) return std::nullopt;
        offset = *zone;
    }
    int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Local time is UTC plus the offset, so the offset is subtracted: 1 Jan 1970 02:00 +0200 gives
    // 7200 - 120 * 60 = 0.
    return days * 86400 + hour * 3600 + minute * 60 + second - static_cast<int64_t>(offset) * 60;
}

}  // namespace qel::mail::mime
