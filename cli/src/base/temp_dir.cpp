/*
 * Creates a uniquely named directory for one owner and deletes it with its contents. A non-empty
 * path_ marks ownership, so a move empties the source and a second removal does nothing.
 */
#include "base/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace qel::base {

namespace fs = std::filesystem;

Result<PrivateTempDir, int> PrivateTempDir::create(std::string_view prefix) {
    std::error_code ec;
    fs::path parent = fs::temp_directory_path(ec);
    if (ec || parent.empty()) parent = "/tmp";
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
    if (::mkdtemp(pattern.data()) == nullptr) return make_failure(errno);
    return PrivateTempDir(fs::path(pattern));
}

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
    if (this != &other) {
        // The directory held so far is deleted before its path is overwritten; afterwards nothing
        // would remember it.
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void PrivateTempDir::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // programs may leave swap or backup files beside ours
    path_.clear();
}

}  // namespace qel::base
