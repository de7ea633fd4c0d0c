#pragma once
// Reading a whole file in one call.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace qel::base {

// The file's bytes, or the system's error text ("No such file or directory").
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace qel::base
