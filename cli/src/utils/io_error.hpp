#pragma once
// The text of an operating-system I/O error, as every error message in qel shows it.

#include <string>

namespace qel::utils {

// "<description> (os error <n>)", e.g. "No such file or directory (os error 2)".
std::string io_error_text(int error_number);

}  // namespace qel::utils
