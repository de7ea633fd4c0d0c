#pragma once
// Where an account's cache lives on disk: the cache root, one directory per account (cache.db,
// sync.lock, messages/), one body directory per folder and one "<uid>.eml" file per message.
//
// Account keys and folder names come from configuration and from the server, so every name is
// mapped to one safe path component: separators and NUL never survive, "." and ".." and names
// too long for one component get a distinct form, and a folder name the character mapping changed
// carries a short digest of the original so that two folders ("A/B" and "A:B") never share a
// body directory. Account keys keep no "~" and folder names kept as they are never end in "~" and
// 16 hex digits, so no kept name can equal another name's digest form.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::cache {

// Characters of an account key: Unicode letters and numbers, '-', '.', '@' and '_' stay; every
// other character (and every invalid UTF-8 byte) becomes '_'.
std::string sanitize_account_key(std::string_view key);
// The ten characters space " * / : < > ? \ | and NUL become '_'; everything else stays.
std::string sanitize_path_component(std::string_view name);

// Account directory name: the sanitized key, "default" for an empty key; a key the mapping
// changed gets "~" and 16 hex digits of its SHA-256 appended, so two keys never share a name.
std::string cache_key_dir_name(std::string_view key);
// The name earlier versions gave: the sanitized key alone (digest only for unsafe names). Only
// for finding a cache those versions left.
std::string legacy_cache_key_dir_name(std::string_view key);
// Folder body directory name: the sanitized name, "INBOX" for an empty name; a name the mapping
// changed (or "." / ".."), and a name that already ends in "~" and 16 hex digits, gets "~" and 16
// hex digits of its SHA-256 appended. A kept name therefore never ends like a digest form, and a
// folder literally named "Mix_One~1a468d333c5fb768" never shares the directory of "Mix/One".
std::string folder_dir_name(std::string_view folder);
// The name earlier versions gave, which kept a name ending like a digest form as it was. Only for
// moving the body directories those versions left (see body_dir_upgrade.hpp).
std::string previous_folder_dir_name(std::string_view folder);

// True for a name that is one path component that stays where it is put: not empty, not "." or
// "..", no '/', no NUL, at most 255 bytes.
bool is_safe_path_component(std::string_view name);

// The cache root: cache_dir(), else ".cache/qel" relative to the working directory.
std::filesystem::path cache_root();
std::filesystem::path account_cache_dir(std::string_view key);
std::filesystem::path account_messages_dir(std::string_view key);
std::filesystem::path folder_body_dir(std::string_view key, std::string_view folder);
std::filesystem::path cached_body_path(std::string_view key, std::string_view folder, uint32_t uid);

}  // namespace qel::cache
