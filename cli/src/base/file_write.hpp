#pragma once
// Writing a whole file so that a reader (or a crash) never sees half of it: the bytes go to a
// temporary file in the same directory, which then takes the target's name in one step.
//
// `sync` is for files a person cannot get back (configuration, tokens, drafts, demo state): the
// file reaches the disk before it takes the name, and the directory after, so the new content
// survives a crash. Files that can be fetched again (cached message bodies, saved attachments)
// skip both flushes; after a crash such a file is whole or absent, never cut short.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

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

// Creates `dir` and its missing parents, each new one with mode 0700 (files there hold mail and
// secrets). Existing directories are left as they are; a file where a directory is needed is
// ENOTDIR.
SysStatus create_private_directories(const std::filesystem::path& dir);

}  // namespace qel::base
