/*
 * Exercises the UTF-8 decoder and encoder at their limits. The first test compares whole strings
 * through utf8_lossy and is_valid_utf8, the second looks at single decode_utf8 steps, and the
 * third sends code points through append_utf8 and back.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace qel::base {
namespace {

// Each broken sequence is one U+FFFD: the decoder consumes its maximal subpart.
TEST(Utf8Decoder, StrictAboutEveryMalformedForm) {
    const std::string R = "\xEF\xBF\xBD";
    // The number of R's is the number of maximal subparts: F0 80 80 AF gives four, because 80 may
    // not follow F0, but F0 9F 98 before an "a" gives one.
    const struct {
        const char* name;
        std::string input;
        std::string lossy;
    } cases[] = {
        {"ascii and every width", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"limits", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        {"overlong slash, two bytes", "\xC0\xAF", R + R},
        {"overlong NUL, two bytes", "x\xC1\x80y", "x" + R + R + "y"},
        {"overlong, three bytes", "\xE0\x80\xAF", R + R + R},
        {"overlong, four bytes", "\xF0\x80\x80\xAF", R + R + R + R},
        {"surrogate high", "\xED\xA0\x80", R + R + R},
        {"surrogate low", "\xED\xBF\xBF", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"F5 lead", "\xF5\x80\x80\x80", R + R + R + R},
        {"stray continuation", "a\x80z", "a" + R + "z"},
        {"cut short by the end", "ab\xE2\x82", "ab" + R},
        {"cut short by ASCII", "\xF0\x9F\x98" "a", R + "a"},
        {"lead after lead", "\xC3\xC3\xA9", R + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.input), c.lossy) << c.name;
        // Works as a validity test because no input here holds U+FFFD itself, so lossy decoding
        // changes exactly the malformed ones.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.lossy) << c.name;
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.input))) << c.name;
    }
}

TEST(Utf8Decoder, StepsReportCodePointLengthAndTruncation) {
    auto s = decode_utf8("\xF0\x9F\x98\x80", 0);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.code_point, U'\U0001F600');
    EXPECT_EQ(s.length, 4u);

    // The same two bytes, first ended by the text and then by an x: both steps are invalid with
    // length 2, but only the first is truncated.
    s = decode_utf8("\xE2\x82", 0);
    EXPECT_FALSE(s.valid);
    EXPECT_TRUE(s.truncated);
    EXPECT_EQ(s.length, 2u);

    s = decode_utf8("\xE2\x82x", 0);
    EXPECT_FALSE(s.truncated);
    EXPECT_EQ(s.length, 2u);
    EXPECT_EQ(s.code_point, kReplacementCharacter);
}

TEST(Utf8Encoder, RoundTripsAndRefusesWhatUtf8CannotHold) {
    // The first and last code points of each encoded width, one to four bytes.
    for (char32_t cp : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\U00010000', U'\U0010FFFF'}) {
        std::string out;
        append_utf8(out, cp);
        auto step = decode_utf8(out, 0);
        EXPECT_TRUE(step.valid) << static_cast<uint32_t>(cp);
        EXPECT_EQ(step.code_point, cp);
        EXPECT_EQ(step.length, out.size());
    }
    // Both ends of the surrogate range and the first value past U+10FFFF are written as U+FFFD.
    for (char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string out;
        append_utf8(out, cp);
        EXPECT_EQ(out, "\xEF\xBF\xBD");
    }
}

}  // namespace
}  // namespace qel::base
