// The identity platform's JSON replies: any body gives a record or an error text.
#include <cstdint>
#include <string_view>

#include "config/oauth_common.hpp"
#include "config/oauth_device_flow.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)qel::config::parse_token_response(body);
    (void)qel::config::parse_device_code_response(body);
    return 0;
}
