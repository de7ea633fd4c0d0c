#pragma once
// The key that binds stored passwords to this machine and user. It is derived on every call
// from the machine identifier, the user name, the home folder and a derivation label, and is
// never stored.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::crypto {

using MachineKey = std::array<unsigned char, 32>;

// Built-in values of the two fixed texts of the derivation. Each can be replaced through its
// environment variable (for self-hosters who want their own); values encrypted under one
// choice cannot be decrypted under another.
inline constexpr std::string_view default_key_derivation_label = "qel-machine-bound-password-key-2024";
inline constexpr std::string_view default_fallback_machine_id = "qel-fallback-machine";
inline constexpr const char* key_derivation_label_env = "QEL_KEY_DERIVATION_LABEL";
inline constexpr const char* fallback_machine_id_env = "QEL_FALLBACK_MACHINE_ID";

std::string key_derivation_label();  // the variable when set and not empty, else the built-in
std::string fallback_machine_id();   // the same rule

// The files that hold the machine identifier, tried in order.
std::vector<std::filesystem::path> default_machine_id_files();

// The first non-empty identifier in the files (first line, trimmed); else COMPUTERNAME when set
// and not empty; else HOSTNAME, then HOST, when set (even when empty); else the fallback.
std::string machine_identifier(const std::vector<std::filesystem::path>& id_files = default_machine_id_files());

// SHA-256 of machine identifier + user name + home folder + derivation label; the error when
// OpenSSL cannot be loaded ("cannot load libcrypto.so.3: {reason}").
Result<MachineKey> derive_machine_key(const std::vector<std::filesystem::path>& id_files = default_machine_id_files());

}  // namespace qel::crypto
