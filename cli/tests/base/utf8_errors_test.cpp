/*
 * Covers how broken UTF-8 is reported, replaced and trimmed around. find_utf8_error locates the
 * first bad sequence and describe_utf8_error words it, while utf8_lossy puts U+FFFD in its place.
 */
#include "base/utf8.hpp"
#include "unicode/text.hpp"

#include <gtest/gtest.h>

namespace qel::base {
namespace {

TEST(Utf8Text, ErrorsNameTheMaximalBadSequence) {
    // A sequence cut off by the end of the text is "incomplete" and has no length; one broken by a
    // following byte is "invalid". ED alone counts in the surrogate row, since A0 may not follow
    // it.
    const struct {
        std::string bytes;
        std::string description;  // empty: valid
    } cases[] = {
        {"plain \xc3\xa9 \xf0\x9f\x93\xb0", ""},
        {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xf0\x9f\x93z", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
        {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xf0", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        auto error = find_utf8_error(c.bytes);
        if (c.description.empty()) {
            EXPECT_FALSE(error.has_value());
        } else {
            ASSERT_TRUE(error.has_value()) << c.description;
            EXPECT_EQ(describe_utf8_error(*error), c.description);
        }
    }
}

// E2 82 is one cut-off sequence and gives one U+FFFD, not two; the z that broke it is kept.
TEST(Utf8Text, LossyReplacesEachBadSequenceOnce) {
    EXPECT_EQ(utf8_lossy("a\xe2\x82z\xff"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("tail\xf0\x9f"), "tail\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("\xc3\xa9"), "\xc3\xa9");
}

TEST(Utf8Text, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(unicode::trim(" \t\r\n x y \n"), "x y");
    // U+00A0 and U+3000 in front, U+2028 behind.
    EXPECT_EQ(unicode::trim("\xc2\xa0\xe3\x80\x80word\xe2\x80\xa8"), "word");
    EXPECT_EQ(unicode::trim(" \n "), "");
    EXPECT_EQ(unicode::trim(""), "");
}

}  // namespace
}  // namespace qel::base
