// Reads arbitrary bytes as a demo mailbox file. Reading must never crash; whatever reads as a
// mailbox must be written back to text that reads as the same mailbox.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "demo/demo_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto state = qel::demo::demo_state_from_toml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!state) return 0;
    auto text = qel::demo::demo_state_to_toml(*state);
    if (!text) std::abort();
    auto again = qel::demo::demo_state_from_toml(*text);
    if (!again || !(*again == *state)) std::abort();
    return 0;
}
