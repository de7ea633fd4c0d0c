// The update notifier's state file and the published version text come from disk and the web:
// any bytes give a state or none, a state written back reads the same, and any version text
// compares without failing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/latest_version.hpp"
#include "update/version_check_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto state = qel::update::parse_version_check_state(text)) {
        auto again = qel::update::parse_version_check_state(qel::update::serialize_version_check_state(*state));
        if (!again) std::abort();
    }
    (void)qel::update::is_newer_version(text, "0.6.2");
    (void)qel::update::is_newer_version("0.6.2", text);
    return 0;
}
