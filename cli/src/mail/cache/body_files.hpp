#pragma once
// Message bodies of the cache: one complete message per "<uid>.eml" file in the folder's body
// directory. A body is written to a temporary file beside it (see base/file_write.hpp) and
// renamed over the final name, so a reader sees the old or the new file whole. Bodies can always be fetched again, so the write is
// not forced to stable storage. A missing, unreadable, non-regular or empty file counts as not
// cached (an empty file is what a crash between create and write leaves behind).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::cache {

// True when `path` is a regular file (not followed through a symbolic link) with at least one byte.
bool body_file_present(const std::filesystem::path& path);
// The UIDs whose "<uid>.eml" is a regular file in `dir`, sorted; one listing of the directory (a
// missing directory lists none). Unlike body_file_present it does not look at the sizes.
std::vector<uint32_t> listed_body_files(const std::filesystem::path& dir);

std::optional<std::string> read_cached_body(std::string_view key, std::string_view folder, uint32_t uid);
Status write_cached_body(std::string_view key, std::string_view folder, uint32_t uid, std::string_view message);
void delete_cached_body(std::string_view key, std::string_view folder, uint32_t uid);

// Removes the temporary body files of killed writes from every folder directory of the account
// (never one whose writer still runs); returns how many. A sync runs it first, under its lock.
uint64_t remove_interrupted_body_writes(std::string_view key);

// Writes many bodies of one folder: the directory chain is made with the first write only (and
// once more if the directory has gone meanwhile), not once per message.
class BodyDirectory {
public:
    BodyDirectory(std::string_view key, std::string_view folder);
    Status write(uint32_t uid, std::string_view message);

private:
    Status prepare();
    // Writes a new body as an unnamed file in the directory and links it under its name when
    // complete; nullopt when that cannot be used here (the name exists, no O_TMPFILE support).
    std::optional<Status> write_unnamed(const std::filesystem::path& final_path, std::string_view message);

    std::string key_;
    std::string folder_;
    std::optional<std::filesystem::path> dir_;
    bool ready_ = false;
    bool unnamed_files_ = true;
};

// The folder's body directory when it lies directly under the account's messages directory;
// none otherwise (the name mapping guarantees it, this is the last line of defence).
std::optional<std::filesystem::path> confined_folder_body_dir(std::string_view key, std::string_view folder);

}  // namespace qel::cache
