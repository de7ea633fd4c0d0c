// tokens.toml reading: any file content gives a store or an error; a store that reads writes
// back to a text that reads as the same store.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/tokens.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto store = qel::config::parse_token_store(text);
    if (store.ok()) {
        auto again = qel::config::parse_token_store(qel::config::format_token_store(*store));
        if (!again.ok() || !(*again == *store)) std::abort();
    }
    return 0;
}
