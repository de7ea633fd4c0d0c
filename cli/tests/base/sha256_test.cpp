/*
 * Checks sha256 against published digests and against OpenSSL's SHA256, comparing both as
 * lowercase hex text.
 */
#include "base/sha256.hpp"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <string>

namespace qel::base {
namespace {

// Two digits per byte, high half first: 0xe3 gives "e3", so a 32-byte digest becomes 64
// characters.
std::string hex(const Sha256Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : digest) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
    return out;
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Every length around the block and padding boundaries, against OpenSSL: the cache's directory
// names made with either must stay the same.
TEST(Sha256, MatchesOpenSslForEveryLengthUpToThreeBlocks) {
    std::string text;
    // Padding takes at least 9 bytes of a 64-byte block, so 55 to 56, 119 to 120 and 183 to 184
    // each add a block.
    for (size_t length = 0; length <= 200; ++length) {
        Sha256Digest expected{};
        ::SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), expected.data());
        EXPECT_EQ(hex(sha256(text)), hex(expected)) << "length " << length;
        // Appended after the check, so the text hashed above has exactly the reported length.
        text.push_back(static_cast<char>((length * 131 + 7) & 0xFF));
    }
}

}  // namespace
}  // namespace qel::base
