#pragma once
// Checking a downloaded installer against its detached Ed25519 signature before anything runs.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::update {

// The public key setting: QEL_UPDATE_PUBLIC_KEY when set and not blank, else the built-in key.
std::string update_public_key_text();

// Verifies `signature` (64 raw bytes, or their Base64 on one line) over `data` with the public
// key (PEM, or Base64 of its DER form or of its 32 raw bytes). The error says what was wrong.
Status verify_installer_signature(std::string_view data, std::string_view signature, std::string_view public_key);

}  // namespace qel::update
