// The sender list each account's Inbox showed last, kept on disk, so that the next start draws it
// at once while qel is asked again behind it.
//
// A list holds mail data (names, addresses, subjects): each account's list is one file that only
// the user can read (0600) in a directory that only the user can enter (0700), always written
// whole (a new file renamed over the old one), so a reader never sees half a list. A file that
// cannot be read, is too large, is not a list in the expected form or names another account
// counts as no list; the next list kept replaces it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_cli/result.hpp"

namespace nuvra::app {

// The largest list kept or read back.
inline constexpr std::size_t kept_list_max_bytes = 4 * 1024 * 1024;

// The file that holds `account`'s list under `dir`: the name's bytes in hexadecimal, so no
// account name can reach outside the directory; nothing for a name that is empty or longer than
// 100 bytes.
std::optional<std::filesystem::path> kept_list_file(const std::filesystem::path& dir, std::string_view account);

// Keeps `list_json` (the JSON text of an object) as `account`'s list under `dir`, replacing the
// one before. Creates `dir` (0700) when missing and makes it 0700 when it is not.
Status keep_list(const std::filesystem::path& dir, std::string_view account, std::string_view list_json);

// The JSON text of `account`'s kept list, or nothing when there is none (or none that is sound).
std::optional<std::string> kept_list(const std::filesystem::path& dir, std::string_view account);

// Removes `account`'s kept list (the account was removed); no error when there is none.
void forget_kept_list(const std::filesystem::path& dir, std::string_view account);

// Removes the kept list of every account not in `accounts` (qel no longer lists it: it was removed
// outside the window), so a later account of the same name never starts with its mail. Only the
// files this module names are looked at; no error when `dir` does not exist.
void forget_kept_lists_except(const std::filesystem::path& dir, const std::vector<std::string>& accounts);

}  // namespace nuvra::app
