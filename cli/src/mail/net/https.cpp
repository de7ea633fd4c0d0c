/*
 * Both public calls build a request and pass it to raced_request, which races TLS connections to
 * learn which address of the host answers, then sends the request pinned to that address. If that
 * address is IPv6 and the send yields no response, the host is resolved again, its IPv4 addresses
 * are raced and the same request is sent once more. A failure at any other step is returned as it
 * is.
 */
#include "mail/net/https.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "mail/net/race.hpp"
#include "mail/net/resolve.hpp"
#include "platform/debug_log.hpp"

namespace qel::net {

namespace {

platform::HttpsRequest build_bearer_get(const std::string& url, const std::string& token) {
    platform::HttpsRequest request;
    request.method = "GET";
    request.url = url;
    request.headers.emplace_back("Authorization", "Bearer " + token);
    return request;
}

platform::HttpsRequest build_json_post(const std::string& url, const std::string& token, const nlohmann::json& body) {
    platform::HttpsRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("Authorization", "Bearer " + token);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body.dump();
    return request;
}

// Takes the request by value, so the address and limit set here stay out of the caller's copy,
// which the IPv4 round sends again.
Result<platform::HttpsResponse> send_pinned(platform::HttpsRequest request, const SocketAddress& address,
                                            std::chrono::seconds limit) {
    request.pinned_address = address.ip_text();
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    return platform::https_send(request);
}

Result<platform::HttpsResponse> raced_request(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                              const platform::HttpsRequest& request) {
    timeout = clamp_timeout(timeout);
    auto tls = make_tls_client_config();
    if (!tls) return make_error(tls.error());
    auto race = race_tls_connect_to_host(host, port, timeout, *tls);
    if (!race) return make_error(race.error());
    // The raced stream only picks the address; it stays open, idle, until the request is done.
    const RaceWinner first = std::move(*race);
    const bool ipv6 = first.address.is_ipv6();
    // With a time-out of 30 s an IPv6 send gets 5 s; with 3 s it gets 3 s, since the limit only
    // ever shortens.
    auto response = send_pinned(request, first.address, ipv6 ? std::min(timeout, kIpv6RequestLimit) : timeout);
    if (response || !ipv6) return response;

    if (platform::debug_log_enabled()) {
        platform::debug_log("net:http", fmt::format("HTTP request to {} via IPv6 {} failed ({}); falling back to IPv4", host,
                                                 first.address.to_string(), response.error()));
    }
    // The first race returned only its winner, not the list of addresses, so the name is looked up
    // again.
    auto resolved = resolve_host_addresses(host, port);
    if (!resolved) return make_error(resolved.error());
    std::vector<SocketAddress> ipv4;
    std::copy_if(resolved->begin(), resolved->end(), std::back_inserter(ipv4),
                 [](const SocketAddress& a) { return !a.is_ipv6(); });
    // With no IPv4 address to fall back to, the caller gets the error of the IPv6 send.
    if (ipv4.empty()) return response;
    auto second = race_tls_connect(host, port, timeout, ipv4, *tls);
    if (!second) return make_error(second.error());
    // Like `first`, `second` keeps its stream open until this send has returned.
    return send_pinned(request, second->address, timeout);
}

}  // namespace

Result<platform::HttpsResponse> http_get(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                         const std::string& url, const std::string& token) {
    return raced_request(host, port, timeout, build_bearer_get(url, token));
}

Result<platform::HttpsResponse> http_post_json(const std::string& host, uint16_t port, std::chrono::seconds timeout,
                                               const std::string& url, const std::string& token,
                                               const nlohmann::json& body) {
    return raced_request(host, port, timeout, build_json_post(url, token, body));
}

}  // namespace qel::net
