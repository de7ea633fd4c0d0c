/*
 * Checks the text form of encrypted passwords and the derivation of the key behind them. An
 * encrypted value is a prefix followed by Base64 of a payload that is 28 bytes longer than the
 * password. Error cases use the _with_key functions with a fixed key, so they do not depend on the
 * host, while the round trips let the cipher derive its own key. The key tests change environment
 * variables and watch whether the key, or a value encrypted earlier, still works.
 */
#include "crypto/password_cipher.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"
#include "base/base64.hpp"

namespace qel::crypto {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Every byte is the same, so two different fill characters give two different keys.
MachineKey key_of(char fill) {
    MachineKey key{};
    key.fill(static_cast<unsigned char>(fill));
    return key;
}

// Needs a value that carries the prefix and valid Base64, since the decode result is dereferenced
// unchecked.
std::string payload_of(const std::string& value) {
    return *base::base64_decode(std::string_view(value).substr(encrypted_prefix.size()));
}

// Inverse of payload_of, used to wrap damaged or too short payloads in an otherwise well-formed
// value.
std::string value_of(const std::string& payload) { return std::string(encrypted_prefix) + base::base64_encode(payload); }

TEST(PasswordCipher, RoundTripsWithAFreshNonceEachTime) {
    const std::string passwords[] = {"", "hunter2", " spaced out \t", "p\xc3\xa4ss\xf0\x9f\x94\x91", std::string(1000, 'x')};
    for (const auto& password : passwords) {
        auto first = encrypt_password(password);
        auto second = encrypt_password(password);
        ASSERT_TRUE(first.ok() && second.ok());
        EXPECT_NE(*first, *second);
        EXPECT_TRUE(first->starts_with("enc:v1:"));
        // 7 + 4 * ceil((28 + n) / 3) characters.
        EXPECT_EQ(first->size(), 7 + 4 * ((28 + password.size() + 2) / 3));
        EXPECT_EQ(payload_of(*first).size(), 28 + password.size());
        EXPECT_EQ(*decrypt_password(*first), password);
        EXPECT_EQ(*decrypt_password(*second), password);
    }
}

TEST(PasswordCipher, SurroundingWhiteSpaceIsAllowed) {
    auto value = *encrypt_password("secret");
    EXPECT_EQ(*decrypt_password("  " + value + "\r\n"), "secret");
}

TEST(PasswordCipher, DecryptionErrors) {
    const MachineKey key = key_of('k');
    const std::string good = *encrypt_password_with_key("secret", key);
    std::string flipped_payload = payload_of(good);
    // The payload is 28 + 6 = 34 bytes, so index 30 exists. One changed bit, here or at index 12,
    // must be enough to fail authentication.
    flipped_payload[30] = static_cast<char>(flipped_payload[30] ^ 1);
    std::string flipped_tag = payload_of(good);
    flipped_tag[12] = static_cast<char>(flipped_tag[12] ^ 0x80);
    const std::string auth_error =
        "Authentication tag verification failed (password was encrypted on a different machine/user or was modified)";
    // The cases run from format to content: prefix (matched with case), Base64, length, then
    // authentication. The newline sits at index 20 of the value, which is offset 13 after the
    // 7-character prefix, and 10 is its byte value. A payload of 27 bytes is too short, while 28
    // passes the length check and fails on the tag.
    const struct {
        std::string value;
        std::string error;
    } cases[] = {
        {"secret", "Invalid encrypted payload format: expected prefix 'enc:v1:'"},
        {"ENC:V1:" + good.substr(7), "Invalid encrypted payload format: expected prefix 'enc:v1:'"},
        {good.substr(0, 20) + "\n" + good.substr(20), "Base64 decoding failed: Invalid symbol 10, offset 13."},
        {"enc:v1:QUJD", "Corrupted payload: data too short to contain nonce and authentication tag"},
        {value_of(std::string(27, 'a')), "Corrupted payload: data too short to contain nonce and authentication tag"},
        {value_of(std::string(28, 'a')), auth_error},
        {value_of(flipped_payload), auth_error},
        {value_of(flipped_tag), auth_error},
    };
    for (const auto& c : cases) {
        auto result = decrypt_password_with_key(c.value, key);
        ASSERT_FALSE(result.ok()) << c.value;
        EXPECT_EQ(result.error(), c.error) << c.value;
    }
    // Missing padding.
    std::string unpadded = good;
    while (unpadded.back() == '=') unpadded.pop_back();
    ASSERT_NE(unpadded, good);  // 34 payload bytes need two '='
    EXPECT_EQ(decrypt_password_with_key(unpadded, key).error(), "Base64 decoding failed: Invalid padding");
    EXPECT_EQ(decrypt_password_with_key("enc:v1:AAA", key).error(), "Base64 decoding failed: Invalid padding");
    // Another machine or user: another key.
    EXPECT_EQ(decrypt_password_with_key(good, key_of('o')).error(), auth_error);
}

TEST(PasswordCipher, PlaintextThatIsNotUtf8IsRefused) {
    const MachineKey key = key_of('k');
    // The last two bytes begin a three-byte sequence that never ends. The valid part is "ok",
    // hence index 2 in the message.
    auto value = encrypt_password_with_key("ok\xe2\x82", key);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(decrypt_password_with_key(*value, key).error(),
              "Decrypted bytes are not valid UTF-8: incomplete utf-8 byte sequence from index 2");
    // The byte 0xff cannot occur in UTF-8 at all, so it is reported as invalid rather than
    // incomplete.
    value = encrypt_password_with_key("\xff", key);
    EXPECT_EQ(decrypt_password_with_key(*value, key).error(),
              "Decrypted bytes are not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(MachineKey, IdentifierSourcesInOrder) {
    TempDir dir;
    const auto empty_file = dir / "empty-id";
    const auto id_file = dir / "machine-id";
    std::ofstream(empty_file) << "\n";
    std::ofstream(id_file) << "  0123abcd\nignored\n";
    ScopedEnv env;
    // The fallback variable is cleared so that the built-in identifier can show up once the host
    // names run out.
    env.set("COMPUTERNAME", "box").set("HOSTNAME", "host-name").set("HOST", "host").set(fallback_machine_id_env, std::nullopt);

    // Files come before the environment. The missing file and the one with a blank first line are
    // passed over, and only the first line of the third counts, trimmed.
    EXPECT_EQ(machine_identifier({dir / "missing", empty_file, id_file}), "0123abcd");
    EXPECT_EQ(machine_identifier({}), "box");
    // An empty COMPUTERNAME is skipped, whereas HOSTNAME has to be unset before HOST is tried.
    env.set("COMPUTERNAME", "");
    EXPECT_EQ(machine_identifier({}), "host-name");
    env.set("HOSTNAME", "");
    EXPECT_EQ(machine_identifier({}), "");  // an empty HOSTNAME counts
    env.set("HOSTNAME", std::nullopt);
    EXPECT_EQ(machine_identifier({}), "host");
    env.set("HOST", std::nullopt);
    EXPECT_EQ(machine_identifier({}), std::string(default_fallback_machine_id));
    env.set(fallback_machine_id_env, "self-hosted-fallback");
    EXPECT_EQ(machine_identifier({}), "self-hosted-fallback");
}

TEST(MachineKey, KeyFollowsUserHomeAndLabel) {
    ScopedEnv env;
    env.set("USERNAME", "alice").set("HOME", "/home/alice").set(key_derivation_label_env, std::nullopt);
    EXPECT_EQ(default_key_derivation_label.size(), 35u);
    EXPECT_EQ(default_fallback_machine_id.size(), 20u);
    const MachineKey base = derive_machine_key().value();
    EXPECT_EQ(derive_machine_key().value(), base);
    // Encrypted under the base key; it must fail for another user and work again once the settings
    // are back.
    const std::string value = *encrypt_password("pw");

    env.set("USERNAME", "bob");
    EXPECT_NE(derive_machine_key().value(), base);
    EXPECT_FALSE(decrypt_password(value).ok());
    // The user name goes back first, so that only HOME differs from the base. The label is tested
    // the same way.
    env.set("USERNAME", "alice").set("HOME", "/home/other");
    EXPECT_NE(derive_machine_key().value(), base);
    env.set("HOME", "/home/alice").set(key_derivation_label_env, "another-label");
    EXPECT_NE(derive_machine_key().value(), base);
    env.set(key_derivation_label_env, std::nullopt);
    EXPECT_EQ(*decrypt_password(value), "pw");
}

}  // namespace
}  // namespace qel::crypto
