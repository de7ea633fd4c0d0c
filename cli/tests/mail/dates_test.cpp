/*
 * Checks the date texts shown to the user and the parsing of dates typed into a search. The
 * formatting tests choose a zone first, since their results depend on local time, and pass in a
 * fixed current time where the form is relative to now. The search test sets no zone.
 */
#include "mail/dates.hpp"

#include <time.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace m = qel::mail;

namespace {

// Runs the dates tests in a fixed zone and restores the caller's afterwards.
class Dates : public ::testing::Test {
protected:
    void use_zone(const char* zone) {
        if (!env_) env_.emplace();
        // Changing the variable is not enough by itself; tzset makes the C library read it again.
        env_->set("TZ", zone);
        ::tzset();
    }
    void TearDown() override {
        // The variable goes back first, so that the tzset after it picks up the caller's zone.
        env_.reset();
        ::tzset();
    }
    std::optional<qel::test::ScopedEnv> env_;
};

// 2024-03-05T12:00:00Z, a Tuesday.
constexpr int64_t kNoon = 1709640000;

}  // namespace

TEST_F(Dates, Rfc2822Form) {
    use_zone("UTC");
    EXPECT_EQ(m::format_rfc2822_time(kNoon), "Tue, 05 Mar 2024 12:00:00 +0000");
    use_zone("America/New_York");
    EXPECT_EQ(m::format_rfc2822_time(kNoon), "Tue, 05 Mar 2024 07:00:00 -0500");
    use_zone("Asia/Kolkata");
    EXPECT_EQ(m::format_rfc2822_time(kNoon), "Tue, 05 Mar 2024 17:30:00 +0530");
    EXPECT_EQ(m::format_rfc2822_time(0), "-");
    // The year would not fit the int in struct tm, so there is no calendar date to print; 0 stands
    // for a missing date.
    EXPECT_EQ(m::format_rfc2822_time(INT64_MAX), "-");
}

TEST_F(Dates, RelativeForm) {
    use_zone("UTC");
    // Ages are subtracted from noon, so negative ones lie in the future: 20 seconds ahead still
    // counts as now, 31 seconds gets a date. Days are calendar days: 6 days 11 hours back is 28
    // Feb 01:00, six dates ago, while 6 days 13 hours is 27 Feb 23:00, seven dates ago.
    struct Case {
        int64_t age;
        std::string expected;
    } cases[] = {
        {59, "just now"},      {60, "1m ago"},           {3599, "59m ago"},     {-20, "just now"},
        {-31, "05 Mar"},       {3 * 3600, "3h ago"},     {36 * 3600, "Yesterday"}, {6 * 86400 + 11 * 3600, "6d ago"},
        {6 * 86400 + 13 * 3600, "7d ago"}, {8 * 86400, "26 Feb"}, {400 * 86400, "30 Jan 2023"},
    };
    for (const auto& c : cases) EXPECT_EQ(m::format_relative_time_at(kNoon - c.age, kNoon), c.expected) << c.age;
    // Across local midnight: 3 hours before 01:00 is yesterday; 36 hours before 23:00 too.
    EXPECT_EQ(m::format_relative_time_at(kNoon - 11 * 3600 - 3 * 3600, kNoon - 11 * 3600), "Yesterday");
    EXPECT_EQ(m::format_relative_time_at(kNoon + 11 * 3600 - 36 * 3600, kNoon + 11 * 3600), "Yesterday");
    // From 11:00, 36 hours back is 23:00 on 3 March, two dates earlier.
    EXPECT_EQ(m::format_relative_time_at(kNoon - 3600 - 36 * 3600, kNoon - 3600), "2d ago");
    EXPECT_EQ(m::format_relative_time_at(0, kNoon), "-");
}

TEST_F(Dates, CompactForm) {
    use_zone("Europe/Berlin");
    // Berlin is one hour ahead of UTC in March. The form grows with distance: time only on the
    // same day, day and month within the year, the full date beyond it.
    EXPECT_EQ(m::format_compact_time_at(kNoon - 3600, kNoon), "12:00");
    EXPECT_EQ(m::format_compact_time_at(kNoon - 86400, kNoon), "04 Mar 13:00");
    EXPECT_EQ(m::format_compact_time_at(kNoon - 400 * 86400, kNoon), "2023-01-30 13:00");
    EXPECT_EQ(m::format_compact_time_at(0, kNoon), "-");
}

TEST_F(Dates, SearchDates) {
    // A bare date means midnight UTC, and one before 1970 may be negative. A full header date
    // keeps its time, so 10:00 +0100 becomes 09:00 UTC, but before 1970 it is refused.
    struct Case {
        std::string text;
        std::optional<int64_t> expected;
    } cases[] = {
        {"2024-03-05", 1709596800},
        {"2024/03/05", 1709596800},
        {"05-Mar-2024", 1709596800},
        {"  5-march-2024 ", 1709596800},
        {"1969-12-31", -86400},
        {"Tue, 05 Mar 2024 10:00:00 +0100", 1709629200},
        {"Wed, 31 Dec 1969 10:00:00 +0000", std::nullopt},
        {"yesterday", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2024-03-05x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(m::parse_search_date(c.text), c.expected) << c.text;
}
