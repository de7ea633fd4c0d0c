#pragma once
// Writing files that hold secrets (passwords in config.toml): owner-only permissions, private
// directories, and whole-file replacement so a crash never leaves a half-written file.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace qel::config {

// Creates `dir` and any missing parents, each new one with mode 0700. Existing directories
// are left as they are. The error is the system's error text.
Status create_private_directories(const std::filesystem::path& dir);

// Replaces the whole content of `path`: writes a temporary file in the same directory, flushes
// it to disk and renames it over the target. A symbolic link is followed, so its target is
// replaced and the link stays. The file gets mode 0600, or the existing file's mode when that is
// stricter. The directory must exist. The error is the system's error text.
Status replace_file_contents(const std::filesystem::path& path, std::string_view content);

// Writes `content` to a new file at `path` with mode 0600. Fails, setting `already_exists`,
// when anything already has that name, even a dangling link: an existing file is never
// replaced. A partly written file is removed.
Status create_new_private_file(const std::filesystem::path& path, std::string_view content, bool& already_exists);

}  // namespace qel::config
