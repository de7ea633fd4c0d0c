#pragma once
// The text of an operating-system error number, in the two forms the programs show.

#include <string>

#include "base/result.hpp"

namespace qel::base {

// The system's description: "No such file or directory".
std::string errno_text(int error_number);

// The description with the number: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The kind of a failed write's error number: DiskFull when the disk, the user's quota or the
// file size limit left no room (ENOSPC, EDQUOT, EFBIG); Other for the rest.
ErrorKind write_error_kind(int error_number);

}  // namespace qel::base
