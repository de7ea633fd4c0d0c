/*
 * Checks the base64 encoder and its strict decoder against fixed examples. Valid pairs must
 * convert exactly in both directions, and malformed input must be refused with an exact message,
 * so the tests also fix which error is reported when several apply.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace qel::base {
namespace {

TEST(Base64, RoundTripsEveryRemainder) {
    const struct {
        std::string plain;
        std::string encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x3e\x3f", 5), "//4APj8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.plain), c.encoded);
        auto decoded = base64_decode(c.encoded);
        ASSERT_TRUE(decoded.ok()) << c.encoded << ": " << decoded.error();
        EXPECT_EQ(*decoded, c.plain);
    }
    // All 256 byte values: 256 is 3 * 85 + 1, so this encoding ends with two padding signs.
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(*base64_decode(base64_encode(all)), all);
}

TEST(Base64, StrictDecodingErrors) {
    // A bad symbol is reported before a bad length: "Zm9v\n" has five characters, but the message
    // names the newline, byte 10. In "Zh==" the h is 33, binary 100001; one byte uses only its top
    // two bits, and the rest must be zero.
    const struct {
        std::string input;
        std::string error;
    } cases[] = {
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"Zm9vY===", "Invalid symbol 61, offset 5."},
        {"Zm9vYg=a", "Invalid symbol 61, offset 6."},
        {"Zm9v-_==", "Invalid symbol 45, offset 4."},
        {"====", "Invalid symbol 61, offset 0."},
        {"\xc3\xa9xyz", "Invalid symbol 195, offset 0."},
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode(c.input);
        ASSERT_FALSE(decoded.ok()) << c.input;
        EXPECT_EQ(decoded.error(), c.error) << c.input;
    }
}

}  // namespace
}  // namespace qel::base
