#pragma once
// A blocking HTTPS client on libcurl, which is loaded with the first request. Certificates and
// host names are always verified (a test CA is trusted through SSL_CERT_FILE); redirects are
// followed over HTTPS only, and libcurl never sends our Authorization header to another host.
// The system proxy settings apply.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace qel::platform {

struct HttpsRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{30000};  // whole request
    // When set, requests for the URL's host go to this IP address (the host name still
    // decides SNI and certificate checks).
    std::optional<std::string> pinned_address;
};

struct HttpsResponse {
    long status = 0;
    std::string reason;  // the standard reason phrase of the status code
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, names as sent
};

// Loads libcurl (and OpenSSL before it) once and binds every function the client calls. The
// error reads "cannot load libcurl.so.4: {reason}"; https_send reports the same at first use.
Status load_https_client();

// Sends the request. An HTTP error status is a response, not an error; the error text is the
// client's own description of a transport failure.
Result<HttpsResponse> https_send(const HttpsRequest& request);

// The standard reason phrase of an HTTP status code ("Bad Request"), empty when unknown.
std::string http_reason_phrase(long status);

// application/x-www-form-urlencoded by the WHATWG form serializer (a blank becomes "+").
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace qel::platform
