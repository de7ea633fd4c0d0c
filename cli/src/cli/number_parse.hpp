#pragma once
// Whole numbers as the command line accepts them: decimal digits only, an optional leading "+",
// no blanks, no other base ("030" is thirty).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::cli {

// Success: the value; failure: one of the details "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type".
struct NumberError {
    std::string detail;
};

Result<std::uint64_t, NumberError> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace qel::cli
