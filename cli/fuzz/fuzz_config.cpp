// Fuzz target: configuration text through the TOML reader, the account reader and, when it
// reads, back through the writer, whose output must read again to the same configuration.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "config/config_file.hpp"
#include "platform/env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The loader refuses text that is not UTF-8 before parsing; do the same.
    if (!qel::base::is_valid_utf8(text)) return 0;
    auto config = qel::config::parse_config_text(text);
    if (!config) return 0;
    auto written = qel::config::serialize_config(*config);
    if (!written) return 0;
    auto again = qel::config::parse_config_text(*written);
    if (!again || again->default_account != config->default_account || again->accounts != config->accounts) {
        std::abort();
    }
    return 0;
}
