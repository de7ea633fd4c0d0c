/*
 * Turns a password into a prefixed Base64 text and back with AES-256-GCM from OpenSSL, under a key
 * the caller gives or one derived for the call. Encryption fills one buffer and encodes it;
 * decryption cuts the decoded buffer at the same offsets, so the two directions must change
 * together. Failures come back as error results, and plaintext is handed out only after its tag
 * has been checked.
 */
#include "crypto/password_cipher.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include <fmt/format.h>

#include "platform/openssl_init.hpp"
#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "unicode/text.hpp"

namespace qel::crypto {

namespace {

// Both sizes are part of the stored format: changing either makes values already stored
// unreadable.
constexpr size_t nonce_size = 12;
constexpr size_t tag_size = 16;

// Reports the earliest queued error and drops the rest, so a later failure does not pick up a
// stale one.
std::string openssl_error_text() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown cryptography library error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Result<std::string> encrypt_password_with_key(std::string_view password, const MachineKey& key) {
    if (auto loaded = platform::load_openssl(); !loaded) return make_error(loaded.error());
    unsigned char nonce[nonce_size];
    // GCM must not use a nonce twice under one key. A fresh random one for each call also makes
    // the same password encrypt to a different text each time.
    if (RAND_bytes(nonce, nonce_size) != 1) {
        return make_error(fmt::format("Failed to generate cryptographic nonce: {}", openssl_error_text()));
    }
    auto fail = [] { return make_error(fmt::format("Encryption failed: {}", openssl_error_text())); };
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return fail();
    // A 5-byte password gives 12 + 16 + 5 = 33 bytes, which become 44 Base64 characters after the
    // 7-character prefix.
    std::string payload(nonce_size + tag_size + password.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(payload.data());
    std::copy(nonce, nonce + nonce_size, out);
    int len = 0;
    // The cipher is chosen first without key or nonce, because the nonce length has to be set
    // before the nonce is passed in.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
        return fail();
    }
    unsigned char* cipher_out = out + nonce_size + tag_size;
    // An empty password skips this call and leaves len at 0; the payload is then just nonce and
    // tag, 28 bytes.
    if (!password.empty() &&
        EVP_EncryptUpdate(ctx.get(), cipher_out, &len, bytes(password), static_cast<int>(password.size())) != 1) {
        return fail();
    }
    int final_len = 0;
    // The tag exists only once the final step has run. It goes into the gap left between nonce and
    // ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), cipher_out + len, &final_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), out + nonce_size) != 1) {
        return fail();
    }
    return std::string(encrypted_prefix) + base::base64_encode(payload);
}

Result<std::string> decrypt_password_with_key(std::string_view value, const MachineKey& key) {
    if (auto loaded = platform::load_openssl(); !loaded) return make_error(loaded.error());
    // text and its substrings point into trimmed, which must therefore outlive them.
    std::string trimmed = unicode::trim(value);
    std::string_view text(trimmed);
    if (!text.starts_with(encrypted_prefix)) {
        return make_error(fmt::format("Invalid encrypted payload format: expected prefix '{}'", encrypted_prefix));
    }
    auto payload = base::base64_decode(text.substr(encrypted_prefix.size()));
    if (!payload) return make_error(fmt::format("Base64 decoding failed: {}", payload.error()));
    // Exactly 28 bytes is accepted: that is an encrypted empty password.
    if (payload->size() < nonce_size + tag_size) {
        return make_error("Corrupted payload: data too short to contain nonce and authentication tag");
    }
    // The OpenSSL failures below share this one message, whichever call failed, and leave nothing
    // in the error queue.
    auto fail = [] {
        ERR_clear_error();
        return make_error(
            "Authentication tag verification failed (password was encrypted on a different machine/user or was "
            "modified)");
    };
    const auto* in = bytes(*payload);
    const size_t cipher_size = payload->size() - nonce_size - tag_size;
    std::string plain(cipher_size, '\0');
    auto* plain_out = reinterpret_cast<unsigned char*>(plain.data());
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return fail();
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), in) != 1) {
        return fail();
    }
    if (cipher_size > 0 && EVP_DecryptUpdate(ctx.get(), plain_out, &len, in + nonce_size + tag_size,
                                             static_cast<int>(cipher_size)) != 1) {
        return fail();
    }
    std::string tag(payload->substr(nonce_size, tag_size));
    int final_len = 0;
    // The final step compares the tag. Until it succeeds, plain holds unauthenticated bytes that
    // must not be returned.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain_out + len, &final_len) != 1) {
        return fail();
    }
    // Encryption accepts any bytes, so even a genuine value can end here with an error.
    if (auto error = base::find_utf8_error(plain)) {
        return make_error(fmt::format("Decrypted bytes are not valid UTF-8: {}", base::describe_utf8_error(*error)));
    }
    return plain;
}

Result<std::string> encrypt_password(std::string_view password) {
    auto key = derive_machine_key();
    if (!key) return make_error(key.error());
    return encrypt_password_with_key(password, *key);
}

Result<std::string> decrypt_password(std::string_view value) {
    auto key = derive_machine_key();
    if (!key) return make_error(key.error());
    return decrypt_password_with_key(value, *key);
}

}  // namespace qel::crypto
