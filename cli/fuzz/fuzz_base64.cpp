// Strict Base64 decoding of stored encrypted passwords: any bytes give a value or an error
// text, and whatever decodes re-encodes to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = qel::base::base64_decode(text);
    if (decoded.ok() && qel::base::base64_encode(*decoded) != text) std::abort();
    return 0;
}
