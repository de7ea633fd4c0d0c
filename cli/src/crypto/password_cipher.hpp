#pragma once
// Machine-bound password values: "enc:v1:" followed by padded standard Base64 of
// nonce (12 bytes) + GCM tag (16 bytes) + AES-256-GCM ciphertext of the password.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crypto/machine_key.hpp"

namespace qel::crypto {

inline constexpr std::string_view encrypted_prefix = "enc:v1:";

// Encrypts under this machine's key (derived afresh).
Result<std::string> encrypt_password(std::string_view password);
// Decrypts a stored value (surrounding white space allowed) under this machine's key.
Result<std::string> decrypt_password(std::string_view value);

// The same under a given key.
Result<std::string> encrypt_password_with_key(std::string_view password, const MachineKey& key);
Result<std::string> decrypt_password_with_key(std::string_view value, const MachineKey& key);

}  // namespace qel::crypto
