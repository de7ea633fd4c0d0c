/*
 * Decides whether a block of data carries a valid Ed25519 signature for a given public key, using
 * OpenSSL. The key and the signature are each accepted in several encodings and reduced to one
 * form before the check. OpenSSL's error queue is emptied after the key is read and after the
 * verdict, because it is shared with other code on the same thread.
 */
#include "update/installer_signature.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "constants.hpp"
#include "platform/env.hpp"
#include "platform/openssl_init.hpp"
#include "base/base64.hpp"
#include "unicode/text.hpp"

namespace qel::update {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Gives a null pointer for text that cannot be read or for a key of another type; the caller turns
// that into its error.
PkeyPtr read_public_key(std::string_view text) {
    PkeyPtr key(nullptr, EVP_PKEY_free);
    std::string trimmed = unicode::trim(text);
    if (trimmed.starts_with("-----BEGIN")) {
        // The BIO reads straight from trimmed without copying it, so the string must outlive it.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(trimmed.data(), static_cast<int>(trimmed.size())),
                                                      BIO_free);
        if (bio) key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    } else if (auto der = base::base64_decode(trimmed)) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der->data());
        // A raw Ed25519 key is 32 bytes, and its DER form is longer because it also names the
        // algorithm, so the length tells them apart.
        if (der->size() == 32) {
            key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes, der->size()));
        } else {
            key.reset(d2i_PUBKEY(nullptr, &bytes, static_cast<long>(der->size())));
        }
    }
    // PEM and DER can hold an RSA or EC key just as well; those are dropped here.
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    ERR_clear_error();  // a failed read leaves entries that other OpenSSL users would see
    return key;
}

}  // namespace

std::string update_public_key_text() {
    auto value = platform::env_text(std::string(constants::update_public_key_env));
    if (value && !unicode::trim(*value).empty()) return *value;
    return std::string(constants::default_update_public_key);
}

Status verify_installer_signature(std::string_view data, std::string_view signature, std::string_view public_key) {
    if (auto loaded = platform::load_openssl(); !loaded) return make_error(loaded.error());
    PkeyPtr key = read_public_key(public_key);
    if (!key) return make_error("the update public key is not a valid Ed25519 public key");

    std::string raw(signature);
    // Base64 of 64 bytes takes 88 characters with padding, so a file of exactly 64 bytes is taken
    // as raw and left untrimmed, since a raw byte may look like white space.
    if (raw.size() != 64) {
        auto decoded = base::base64_decode(unicode::trim(signature));
        if (!decoded || decoded->size() != 64) return make_error("the signature file is not an Ed25519 signature");
        raw = std::move(*decoded);
    }

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // separate one.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return make_error("the signature check could not be set up");
    }
    // The result is 1 for a match, 0 for a mismatch and may be negative on an error, so it must be
    // compared with 1 and not used as a truth value.
    int verdict = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    ERR_clear_error();
    if (verdict != 1) return make_error("the signature does not match the installer");
    return {};
}

}  // namespace qel::update
