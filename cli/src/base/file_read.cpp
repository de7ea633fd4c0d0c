/*
 * Opens a path read-only, collects its bytes in a string and turns a failure of either step into
 * text.
 */
#include "base/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/errno_text.hpp"
#include "base/unique_fd.hpp"

namespace qel::base {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return make_error(base::errno_text(errno));
    std::string content;
    // Bytes gathered before a failed read are dropped, never returned.
    if (auto read = base::read_all(fd.get(), content); !read) return make_error(base::errno_text(read.error()));
    return content;
}

}  // namespace qel::base
