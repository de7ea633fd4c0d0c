// Unicode text helpers: ASCII and White_Space are answered without ICU, everything else by ICU,
// loaded on first use.

#include <gtest/gtest.h>

#include <string>

#include "unicode/icu.hpp"
#include "unicode/text.hpp"

namespace qel::unicode {
namespace {

TEST(UnicodeText, AsciiAnswersAreIcus) {
    for (char32_t cp = 0; cp < 0x80; ++cp) {
        EXPECT_EQ(is_white_space(cp), icu::white_space(cp)) << "U+" << std::hex << static_cast<unsigned>(cp);
        EXPECT_EQ(is_alphabetic(cp), icu::alphabetic(cp)) << "U+" << std::hex << static_cast<unsigned>(cp);
        EXPECT_EQ(is_number(cp), icu::number(cp)) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
}

// White_Space is answered from a fixed list, without ICU: it must be ICU's answer everywhere.
TEST(UnicodeText, WhiteSpaceListIsIcusForEveryCodePoint) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        ASSERT_EQ(is_white_space(cp), icu::white_space(cp)) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(UnicodeText, CharacterPropertiesBeyondAscii) {
    struct Case {
        char32_t cp;
        bool space, alphabetic, number;
    } cases[] = {
        {0x00A0, true, false, false},  // no-break space
        {0x3000, true, false, false},  // ideographic space
        {0x00E9, false, true, false},  // é
        {0x0416, false, true, false},  // Cyrillic Zhe
        {0x0663, false, false, true},  // Arabic-Indic digit three (Nd)
        {0x2163, false, true, true},   // Roman numeral four (Nl, also Alphabetic)
        {0x00B2, false, false, true},  // superscript two (No)
        {0x20AC, false, false, false}, // euro sign
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_white_space(c.cp), c.space) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(is_number(c.cp), c.number) << std::hex << static_cast<unsigned>(c.cp);
    }
}

TEST(UnicodeText, FullLowerCasingByTheRootLocale) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"ASCII Only 42", "ascii only 42"},
        {"ÀÉÎ STRASSE Straße", "àéî strasse straße"},
        {"\u0130stanbul", "i\u0307stanbul"},    // İ lengthens: i + combining dot above
        {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},              // final sigma by context
        {"A\xff" "B\xc3", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},  // invalid bytes become U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;

    // Longer than the first guess of the buffers: every İ becomes two code units.
    std::string many, expected;
    for (int i = 0; i < 500; ++i) {
        many += "\u0130";
        expected += "i\u0307";
    }
    EXPECT_EQ(to_lower(many), expected);
}

TEST(UnicodeText, CompactErrorText) {
    EXPECT_EQ(compact_error_text("  one line  "), "one line");
    EXPECT_EQ(compact_error_text("TOML parse error at line 3, column 5\r\n  |\n3 | a = \n  |     ^\ninvalid string\n"),
              "TOML parse error at line 3, column 5: invalid string");
}

}  // namespace
}  // namespace qel::unicode
