/*
 * Derives the machine key by joining up to four texts and hashing them with SHA-256.
 * machine_identifier supplies the first from files, then host variables, then the fallback text.
 * Nothing is cached, so a changed input, such as another home folder, gives another key.
 */
#include "crypto/machine_key.hpp"

#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include "platform/env.hpp"
#include "platform/openssl_init.hpp"
#include "base/utf8.hpp"
#include "unicode/text.hpp"

namespace qel::crypto {

namespace {

std::string setting(const char* env_name, std::string_view built_in) {
    if (auto value = platform::env_text(env_name); value && !value->empty()) return *value;
    return std::string(built_in);
}

std::string identifier_from_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty identifier, which sends machine_identifier on
    // to the next one.
    if (!in) return {};
    std::string line;
    std::getline(in, line);
    return unicode::trim(base::utf8_lossy(line));
}

}  // namespace

std::string key_derivation_label() { return setting(key_derivation_label_env, default_key_derivation_label); }
std::string fallback_machine_id() { return setting(fallback_machine_id_env, default_fallback_machine_id); }

std::vector<std::filesystem::path> default_machine_id_files() {
    return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::string machine_identifier(const std::vector<std::filesystem::path>& id_files) {
    for (const auto& file : id_files) {
        if (auto id = identifier_from_file(file); !id.empty()) return id;
    }
    if (auto value = platform::env_text("COMPUTERNAME"); value && !value->empty()) return *value;
    // Unlike COMPUTERNAME, a variable that is set but empty ends the search here; changing this
    // rule changes the key on such machines.
    if (auto value = platform::env_text("HOSTNAME")) return *value;
    if (auto value = platform::env_text("HOST")) return *value;
    return fallback_machine_id();
}

Result<MachineKey> derive_machine_key(const std::vector<std::filesystem::path>& id_files) {
    if (auto loaded = platform::load_openssl(); !loaded) return make_error(loaded.error());
    // The order of the parts and the lack of separators are part of the derivation: altering
    // either makes stored values undecryptable. An unknown user name or home folder adds nothing.
    std::string material = machine_identifier(id_files);
    if (auto user = platform::user_name()) material += *user;
    if (auto home = platform::home_dir()) material += home->string();
    material += key_derivation_label();
    MachineKey key{};
    if (SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), key.data()) == nullptr) {
        return make_error("Failed to derive the machine key");
    }
    return key;
}

}  // namespace qel::crypto
