#pragma once
// Authenticated HTTPS requests whose server address is picked by the connection race: the HTTP
// client is pinned to the winning address (the host name still decides SNI and the certificate
// check). Over IPv6 a request gets at most 5 s, then it is made again over IPv4 with the full
// time-out. An HTTP error status is a response, not an error.

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "platform/https_client.hpp"

namespace qel::net {

inline constexpr std::chrono::seconds kIpv6RequestLimit{5};

// GET url with "Authorization: Bearer {token}".
Result<platform::HttpsResponse> http_get(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                         const std::string& url, const std::string& token);

// POST url with the bearer token, "Content-Type: application/json" and the compact JSON body.
Result<platform::HttpsResponse> http_post_json(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                               const std::string& url, const std::string& token,
                                               const nlohmann::json& body);

}  // namespace qel::net
