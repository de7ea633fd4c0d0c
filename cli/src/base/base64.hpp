#pragma once
// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding). Decoding is strict: only
// the canonical padded form is accepted (no white space, padding exactly as the encoder writes
// it, unused bits of the last symbol zero), and each failure has a fixed text.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::base {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or one of "Invalid symbol {byte}, offset {offset}.",
// "Invalid input length: {n}", "Invalid last symbol {byte}, offset {offset}." and "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

}  // namespace qel::base
