#include "utils/io_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace qel::utils {

std::string io_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

}  // namespace qel::utils
