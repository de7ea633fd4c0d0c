/*
 * Checks the JSON reader through read_whole, which takes a text and a function that reads one
 * value from it, and returns either the value or an error message. The tests cover string escapes,
 * the position given in errors, the limit on nesting and the edges of the integer types. Error
 * texts are compared literally, so a change of wording fails here.
 */
#include "qel_cli/json_reader.hpp"

#include <gtest/gtest.h>

namespace nuvra::qel_cli {
namespace {

Result<std::vector<std::string>> strings(std::string_view text) {
    return read_whole<std::vector<std::string>>(text, read_string_list);
}

TEST(JsonReader, StringEscapes) {
    // The literal is raw, so the reader receives the escapes themselves.
    auto r = strings(R"([" \"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "plain \u00e9"])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0], " \"\\/\b\f\n\r\t");
    EXPECT_EQ((*r)[1], "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonReader, SyntaxErrorsCarryTheirPosition) {
    // Lines and columns count from 1: in the first case the bracket after the comma is the sixth
    // character. At the end of input the column is that of the last character read.
    struct Case {
        std::string text, error;
    } cases[] = {
        {"[\"a\",]", "trailing comma at line 1 column 6"},
        {"[\"a\" \"b\"]", "expected `,` or `]` at line 1 column 6"},
        {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {"[\"\\ud800\"]", "unexpected end of hex escape"},
        {"[\"\\x\"]", "invalid escape"},
        {"[\n\"a\",\n 1]", "invalid type: integer `1`, expected a string at line 3 column 2"},
        {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
        {"[01]", "invalid number at line 1 column 3"},
    };
    for (const auto& c : cases) {
        auto r = strings(c.text);
        ASSERT_FALSE(r) << c.text;
        // A search within the message lets a case leave out the position, as the two escape errors
        // do.
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
    }
}

TEST(JsonReader, SkippedValuesAreBoundedInDepth) {
    auto skip = [](const std::string& text) {
        return read_whole<int>(text, [](JsonReader& r, int&) { return r.skip_value(); });
    };
    EXPECT_TRUE(skip("{\"a\":[1,{\"b\":null}],\"c\":\"d\"}"));
    // A hundred levels must still pass, while the far deeper input below must end in an error and
    // not exhaust the call stack.
    EXPECT_TRUE(skip(std::string(100, '[') + std::string(100, ']')));
    auto deep = skip(std::string(100000, '[') + std::string(100000, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().rfind("recursion limit exceeded", 0), 0u);
}

TEST(JsonReader, IntegerRanges) {
    auto read_i64 = [](std::string_view text) {
        return read_whole<std::int64_t>(text, [](JsonReader& r, std::int64_t& v) { return r.read_i64(v); });
    };
    EXPECT_EQ(*read_i64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(*read_i64("9223372036854775807"), INT64_MAX);
    // One above the i64 maximum still fits u64, so it's reported as an integer with an invalid
    // value, at column 19 for its 19 digits. One below the minimum fits neither type and is
    // treated as floating point.
    EXPECT_EQ(read_i64("9223372036854775808").error(),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(read_i64("-9223372036854775809").error().rfind("invalid type: floating point", 0), 0u);
    // An integer can't hold a negative zero, so -0 is read as floating point.
    EXPECT_EQ(read_i64("-0").error().rfind("invalid type: floating point `-0.0`", 0), 0u);
    // An exponent makes the number floating point even when its value is whole.
    EXPECT_EQ(read_i64("1e3").error().rfind("invalid type: floating point `1000.0`", 0), 0u);
    auto read_u64 = [](std::string_view text) {
        return read_whole<std::uint64_t>(text, [](JsonReader& r, std::uint64_t& v) { return r.read_u64(v); });
    };
    EXPECT_EQ(*read_u64("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(read_u64("18446744073709551616").error().rfind("invalid type: floating point", 0), 0u);
    // This exceeds the range of a double too, so it gets a range error and not a type error.
    EXPECT_EQ(read_u64("1e999").error().rfind("number out of range", 0), 0u);
}

}  // namespace
}  // namespace nuvra::qel_cli
