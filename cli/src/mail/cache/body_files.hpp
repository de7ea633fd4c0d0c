#pragma once
// Message bodies of the cache: one complete message per "<uid>.eml" file in the folder's body
// directory. A body is written to a temporary file beside it (see base/file_write.hpp) and
// renamed over the final name, so a reader sees the old or the new file whole. Bodies can always be fetched again, so the write is
// not forced to stable storage. A missing, unreadable, non-regular or empty file counts as not
// cached (an empty file is what a crash between create and write leaves behind).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qel::cache {

class DiskRoom;

// True when `path` is a regular file (not followed through a symbolic link) with at least one byte.
bool body_file_present(const std::filesystem::path& path);
// The folder's body directory as it stands: its modification time in nanoseconds, which moves
// whenever a body file is added, renamed or removed; -1 when the directory does not exist, 0 when
// it cannot be told (a stamp of 0 never matches).
int64_t body_dir_stamp(std::string_view key, std::string_view folder);
// The UIDs whose "<uid>.eml" is a regular file in `dir`, sorted; one listing of the directory (a
// missing directory lists none). Unlike body_file_present it does not look at the sizes.
std::vector<uint32_t> listed_body_files(const std::filesystem::path& dir);
// Of `uids` (kept in their order), those whose body file is present as body_file_present says:
// what a listing cannot tell (a file a crash left empty, or one emptied in place, leaves its
// directory as it was). Many are looked at in parallel.
std::vector<uint32_t> present_body_files(std::string_view key, std::string_view folder, std::vector<uint32_t> uids);

// Watches one folder's body directory while a sync of it runs, so that the stamp its change mark
// carries stands only for what the sync saw: taken at the start, carried past each change this
// process makes to the directory (each body written or removed), and spoilt by any change made
// beside those. One watch at a time; the body writes of every thread of the process are seen.
class BodyDirWatch {
public:
    BodyDirWatch(std::string_view key, std::string_view folder);
    ~BodyDirWatch();
    BodyDirWatch(const BodyDirWatch&) = delete;
    BodyDirWatch& operator=(const BodyDirWatch&) = delete;

    // The directory's stamp now when nobody else changed it since the watch began; 0 (a stamp
    // that vouches for nothing) otherwise.
    int64_t stamp() const;
};

std::optional<std::string> read_cached_body(std::string_view key, std::string_view folder, uint32_t uid);
Status write_cached_body(std::string_view key, std::string_view folder, uint32_t uid, std::string_view message);
void delete_cached_body(std::string_view key, std::string_view folder, uint32_t uid);

// The body files of every folder directory of an account, read by one listing of each, which also
// removes the temporary files of killed writes (never one whose writer still runs). A sync takes it
// first, under its lock, and checks each folder's bodies against it instead of listing the folder's
// directory a second time.
class AccountBodyFiles {
public:
    // Lists and cleans every folder directory of the account.
    static AccountBodyFiles scan(std::string_view key);

    // The folder's body files as listed (sorted), handed out once: none when the listing cannot
    // stand for the directory (it could not be read, was handed out or forgotten already), and the
    // caller lists the directory itself. A directory that did not exist has none.
    std::optional<std::vector<uint32_t>> take(std::string_view folder);
    // The folder's files changed (its cache was emptied): its listing is no longer used.
    void forget(std::string_view folder);
    uint64_t removed_leftovers() const { return removed_; }

private:
    explicit AccountBodyFiles(std::string key) : key_(std::move(key)) {}
    std::optional<std::string> dir_name(std::string_view folder) const;

    std::string key_;
    bool read_ = false;  // the messages directory was read whole (or does not exist)
    std::map<std::string, std::vector<uint32_t>> listed_;  // by directory name
    std::set<std::string> unusable_;  // directories not read, listings handed out or forgotten
    uint64_t removed_ = 0;
};

// Writes many bodies of one folder: the directory chain is made with the first write only (and
// once more if the directory has gone meanwhile), not once per message. With a `room`, a body
// that would not leave its reserve free is not written: its error (of kind DiskFull) is
// bodies_do_not_fit_text's.
class BodyDirectory {
public:
    BodyDirectory(std::string_view key, std::string_view folder, DiskRoom* room = nullptr);
    Status write(uint32_t uid, std::string_view message);

private:
    Status prepare();
    // Writes a new body as an unnamed file in the directory and links it under its name when
    // complete; nullopt when that cannot be used here (the name exists, no O_TMPFILE support).
    std::optional<Status> write_unnamed(const std::filesystem::path& final_path, std::string_view message);

    std::string key_;
    std::string folder_;
    DiskRoom* room_ = nullptr;
    std::optional<std::filesystem::path> dir_;
    bool ready_ = false;
    bool unnamed_files_ = true;
};

// The folder's body directory when it lies directly under the account's messages directory;
// none otherwise (the name mapping guarantees it, this is the last line of defence).
std::optional<std::filesystem::path> confined_folder_body_dir(std::string_view key, std::string_view folder);

}  // namespace qel::cache
