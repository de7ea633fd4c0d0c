#pragma once
// Writing a whole file so that a reader (or a crash) never sees half of it: the bytes go to a
// temporary file in the same directory, which then takes the target's name in one step.
//
// `sync` is for files a person cannot get back (configuration, tokens, drafts, demo state): the
// file reaches the disk before it takes the name, and the directory after, so the new content
// survives a crash. Files that can be fetched again (cached message bodies, saved attachments)
// skip both flushes; after a crash such a file is whole or absent, never cut short.

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"

namespace qel::base {

struct FileWriteError {
    int code = 0;            // errno of the step that failed
    bool at_rename = false;  // the bytes were written; giving them the name failed
    std::filesystem::path temp;  // the temporary file (already removed), when one was made
};

using FileWriteStatus = Result<void, FileWriteError>;

struct FileWriteOptions {
    mode_t mode = 0600;  // the new file's permissions (the umask applies)
    bool sync = true;
};

// Puts a file holding `bytes` at `path`, replacing whatever has that name (a symbolic link is
// replaced, never written through). The directory must exist. On failure `path` is unchanged
// and no temporary file is left.
FileWriteStatus replace_file(const std::filesystem::path& path, std::string_view bytes, FileWriteOptions options = {});

// Puts a new file holding `bytes` at `path` and never replaces anything: EEXIST when the name is
// taken, even by a dangling link. The file appears whole.
FileWriteStatus create_file(const std::filesystem::path& path, std::string_view bytes, FileWriteOptions options = {});

// --- Temporary files of interrupted writes ---
//
// A write that is killed between creating its temporary file and renaming it leaves the file
// behind, with everything the target would have held (a configuration file's included). The
// temporary name carries the writer's process id: ".<target>.<pid>.<n>.<t>.<k>.tmp". Earlier
// versions used "<target>.tmp.<pid>" (message bodies) and ".<target>.tmp-XXXXXX" (no process id).

// The target and writer of a temporary name; none for any other name. `pid` is 0 for the old
// names that carry none.
enum class TemporaryForm {
    current,    // ".<target>.<pid>.<n>.<t>.<k>.tmp"
    body,       // "<target>.tmp.<pid>"
    no_process  // ".<target>.tmp-XXXXXX"
};
struct TemporaryName {
    std::string target;
    pid_t pid = 0;
    TemporaryForm form = TemporaryForm::current;
};
std::optional<TemporaryName> parse_temporary_name(std::string_view name);

// True when the process that last changed a temporary file at `modified` may still be writing
// it: `pid` runs and started no later than that change (a process started after it merely has
// the same number). A name without a process id counts as live until it is ten minutes old.
bool temporary_writer_may_run(pid_t pid, const struct timespec& modified);

struct LeftoverFile {
    std::filesystem::path path;
    uint64_t bytes = 0;
};

// The temporary files directly in `dir` whose writer has ended: regular files only, never a
// link. Never fails: an unreadable directory has none.
std::vector<LeftoverFile> find_leftover_temporaries(const std::filesystem::path& dir);

// The one file when `path` is a temporary file whose writer has ended.
std::optional<LeftoverFile> leftover_temporary(const std::filesystem::path& path);

// Removes what find_leftover_temporaries finds; returns what was removed. Only for directories
// this program alone fills (the cache's body folders): other programs' temporary names, and the
// user's own files that merely look like one ("notes.tmp.2024"), match these forms too.
std::vector<LeftoverFile> remove_leftover_temporaries(const std::filesystem::path& dir);

// Removes the leftovers of earlier interrupted writes of `target` alone: the temporary names
// replace_file and create_file give it, and the earlier ".<target>.tmp-XXXXXX". Every other file
// beside it stays, whatever its name: the directory may be the user's home or a dotfiles folder.
std::vector<LeftoverFile> remove_own_leftover_temporaries(const std::filesystem::path& target);

// Creates `dir` and its missing parents, each new one with mode 0700 (files there hold mail and
// secrets). Existing directories are left as they are; a file where a directory is needed is
// ENOTDIR.
SysStatus create_private_directories(const std::filesystem::path& dir);

// Gives `from` the name `to` only while nothing has that name (errno tells why not).
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qel::base
