#include "base/errno_text.hpp"

#include <cerrno>
#include <cstring>

namespace qel::base {

std::string errno_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer; unlike strerror
    // it is safe on any thread.
    return ::strerror_r(error_number, buffer, sizeof buffer);
}

std::string os_error_text(int error_number) {
    return errno_text(error_number) + " (os error " + std::to_string(error_number) + ")";
}

ErrorKind write_error_kind(int error_number) {
    const bool full = error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG;
    return full ? ErrorKind::DiskFull : ErrorKind::Other;
}

}  // namespace qel::base
