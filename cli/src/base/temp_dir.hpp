#pragma once
// A private directory for one run (a message being composed, a downloaded installer), removed
// with everything in it when the run ends, whichever way it ends.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace qel::base {

class PrivateTempDir {
public:
    // A fresh directory "<prefix>XXXXXX", mode 0700, in the system's temporary folder (TMPDIR
    // when set, else /tmp). The error is the errno of mkdtemp.
    static Result<PrivateTempDir, int> create(std::string_view prefix);

    PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    PrivateTempDir& operator=(PrivateTempDir&& other) noexcept;
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    ~PrivateTempDir() { remove(); }

    const std::filesystem::path& path() const { return path_; }

private:
    explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
    void remove();

    std::filesystem::path path_;
};

}  // namespace qel::base
