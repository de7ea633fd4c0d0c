// Feeds arbitrary bytes to the folder-name decoder: it must never crash or hang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "unicode/imap_utf7.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)qel::imap::decode_imap_utf7(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
