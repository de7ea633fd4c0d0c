/*
 * Resolves a web endpoint to its base address, reading the environment anew on each call and
 * removing every trailing slash.
 */
#include "constants.hpp"

#include "platform/env.hpp"

namespace qel::constants {

std::string endpoint_url(const Endpoint& endpoint) {
    std::string url(endpoint.default_url);
    if (auto value = platform::env_text(std::string(endpoint.env_name)); value && !value->empty()) {
        url = *value;
    }
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace qel::constants
