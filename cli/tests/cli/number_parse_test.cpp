/*
 * Checks three small helpers of the command line: the parsing of unsigned numbers, the suggestion
 * of similar names, and the conversion between option values and their texts. The number cases run
 * through one table, where the detail column decides whether a row expects a value or an error.
 * The other tests compare fixed inputs directly, and no test shares state with another.
 */
#include "cli/number_parse.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "cli/near_match.hpp"
#include "cli/value_sets.hpp"

namespace qel::cli {
namespace {

TEST(NumberParse, DecimalOnlyWithOptionalPlus) {
    struct Case {
        const char* text;
        std::uint64_t max;
        std::uint64_t value;   // when detail is empty
        const char* detail;
    };
    // The row of nines ending in x passes the 64-bit limit before its last character, yet must be
    // reported as an invalid digit, so a parser that stops at the first overflow fails here. 030
    // gives 30, as a leading zero does not mean octal.
    const Case cases[] = {
        {"0", 65535, 0, ""},
        {"+7", 65535, 7, ""},
        {"030", 65535, 30, ""},
        {"65535", 65535, 65535, ""},
        {"65536", 65535, 0, "number too large to fit in target type"},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX, ""},
        {"18446744073709551616", UINT64_MAX, 0, "number too large to fit in target type"},
        {"99999999999999999999999x", UINT64_MAX, 0, "invalid digit found in string"},
        {"", 10, 0, "cannot parse integer from empty string"},
        {"+", 10, 0, "invalid digit found in string"},
        {"-1", 10, 0, "invalid digit found in string"},
        {"0x1", 10, 0, "invalid digit found in string"},
        {" 1", 10, 0, "invalid digit found in string"},
    };
    for (const auto& c : cases) {
        auto result = parse_unsigned(c.text, c.max);
        if (*c.detail == '\0') {
            ASSERT_TRUE(result.ok()) << c.text;
            EXPECT_EQ(*result, c.value) << c.text;
        } else {
            // An unexpected success has no error to read, so the test must stop before the next
            // line.
            ASSERT_FALSE(result.ok()) << c.text;
            EXPECT_EQ(result.error().detail, c.detail) << c.text;
        }
    }
}

TEST(NearMatch, SuggestsOnlyCloseNames) {
    const std::vector<std::string> names{"list", "search", "senders", "account"};
    EXPECT_EQ(closest_match("lst", names), "list");
    EXPECT_EQ(closest_match("sendres", names), "senders");
    EXPECT_EQ(closest_match("zzz", names), std::nullopt);
    // An empty word gets no suggestion rather than an arbitrary name.
    EXPECT_EQ(closest_match("", names), std::nullopt);
    EXPECT_DOUBLE_EQ(jaro_similarity("same", "same"), 1.0);
}

TEST(ValueSets, DisplayTextsAndDefaults) {
    EXPECT_EQ(fmt_sender_sort(SenderSort::Recent), "recent");
    EXPECT_EQ(fmt_sender_sort(SenderSort::Unread), "unread");
    EXPECT_EQ(fmt_sender_sort(SenderSort::Count), "count");
    EXPECT_EQ(fmt_feedback_category(FeedbackCategory::Bug), "Bug Report");
    EXPECT_EQ(fmt_feedback_category(FeedbackCategory::Feature), "Feature Request");
    EXPECT_EQ(fmt_feedback_category(FeedbackCategory::Complaint), "Complaint");
    EXPECT_EQ(fmt_feedback_category(FeedbackCategory::Praise), "Praise");
    EXPECT_EQ(fmt_feedback_category(FeedbackCategory::General), "General Feedback");
    // Parsing wants the exact option text: neither capitals nor a leading blank are forgiven,
    // though unread_first passes as a second spelling.
    EXPECT_EQ(parse_feedback_category("General"), std::nullopt);
    EXPECT_EQ(parse_sender_sort("unread_first"), SenderSort::Unread);
    EXPECT_EQ(parse_sender_sort(" unread"), std::nullopt);
    EXPECT_EQ(default_list_number(), "10");
    EXPECT_EQ(default_conversations_scan(), "100");
    EXPECT_EQ(default_senders_sort(), "recent");
    EXPECT_EQ(&default_senders_sort(), &default_senders_sort());  // made once, kept
}

}  // namespace
}  // namespace qel::cli
