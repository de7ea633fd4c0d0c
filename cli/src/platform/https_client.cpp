/*
 * Sends one HTTPS request at a time through a libcurl that is loaded at run time. Every use starts
 * at curl_api, which loads the library, fills a table of entry points and remembers the outcome;
 * https_send then sets up a fresh handle, lets the two callbacks fill the response while the
 * transfer runs, and turns a failed transfer into an error with a kind and a cause. The buffers
 * and lists handed to the handle must live until the transfer ends.
 */
#include "platform/https_client.hpp"

#include <curl/curl.h>

#include <memory>

#include "platform/env.hpp"
#include "platform/openssl_init.hpp"
#include "platform/shared_library.hpp"

namespace qel::platform {

namespace {

// libcurl and the thirty-odd libraries it needs are loaded with the first request, not at every
// start: most commands never speak HTTP. The entry points keep their declared types.
struct CurlApi {
    // Each pointer takes its type from curl's own declaration. decltype does not evaluate its
    // operand, so naming the functions here creates no link-time need for libcurl.
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_free) free = nullptr;
};

// The loaded library, initialised once; the error text when it could not be loaded.
Result<const CurlApi*> curl_api() {
    // A local static is initialised once, even when several threads arrive together. A failure is
    // stored as well, so later calls return the same error without trying again.
    static const Result<const CurlApi*> loaded = []() -> Result<const CurlApi*> {
        // OpenSSL first, initialised without its exit handler, before libcurl initialises it.
        if (auto ssl = load_openssl(); !ssl) return make_error(ssl.error());
        std::string error;
        void* library = open_library(QEL_LIBCURL_SONAME, error);
        if (library == nullptr) return make_error(load_failure_text(QEL_LIBCURL_SONAME, error));
        // Static because callers keep the pointer to it after this lambda has returned.
        static CurlApi api;
        SymbolBinder binder(library);
        // Generic in the entry, as each pointer has a different type.
        auto bind = [&](auto& entry, const char* name) { binder.bind(entry, name); };
        bind(api.global_init, "curl_global_init");
        bind(api.easy_init, "curl_easy_init");
        bind(api.easy_cleanup, "curl_easy_cleanup");
        bind(api.easy_setopt, "curl_easy_setopt");
        bind(api.easy_perform, "curl_easy_perform");
        bind(api.easy_getinfo, "curl_easy_getinfo");
        bind(api.easy_strerror, "curl_easy_strerror");
        bind(api.slist_append, "curl_slist_append");
        bind(api.slist_free_all, "curl_slist_free_all");
        bind(api.url, "curl_url");
        bind(api.url_cleanup, "curl_url_cleanup");
        bind(api.url_set, "curl_url_set");
        bind(api.url_get, "curl_url_get");
        bind(api.free, "curl_free");
        // Checked once after the last bind and before the first call through the table, so no
        // unbound entry is called.
        if (binder.missing() != nullptr) {
            return make_error(
                load_failure_text(QEL_LIBCURL_SONAME, std::string("undefined symbol: ") + binder.missing()));
        }
        // Global initialisation has to come before any easy handle. Within this initialiser it
        // runs once, however many requests follow.
        if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            return make_error(load_failure_text(QEL_LIBCURL_SONAME, "its initialisation failed"));
        }
        return static_cast<const CurlApi*>(&api);
    }();
    return loaded;
}

// libcurl hands over the body in chunks that are not null-terminated, so the length is passed
// explicitly. Returning any other number than the bytes received would make libcurl abort the
// transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Called once for each complete header line, including status lines and the blank line that ends
// the block. Every path returns the full size, since a line that is skipped must still count as
// consumed.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // Only the last response's headers are kept, to match the final status.
        headers->clear();  // a new response (after a redirect or 100 Continue)
        return size * count;
    }
    auto colon = line.find(':');
    // The blank end line has no colon and is dropped here.
    if (colon == std::string_view::npos) return size * count;
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    // Splits at the first colon only: "Location: a:b" gives the name "Location" and the value
    // "a:b". Repeated names stay as separate entries in the order received.
    headers->emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return size * count;
}

// Host and port of an https URL, for the resolver override.
bool url_host_port(const CurlApi& api, const std::string& url, std::string& host, long& port) {
    // The URL handle is released on every return below; the strings taken from it are separate
    // allocations and need curl_free.
    std::unique_ptr<CURLU, decltype(api.url_cleanup)> u(api.url(), api.url_cleanup);
    if (!u || api.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* h = nullptr;
    char* p = nullptr;
    if (api.url_get(u.get(), CURLUPART_HOST, &h, 0) != CURLUE_OK) return false;
    host = h;
    api.free(h);
    // With CURLU_DEFAULT_PORT a URL that names no port gives the scheme's own, 443 for https, so
    // the resolver entry has a number.
    if (api.url_get(u.get(), CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) != CURLUE_OK) return false;
    port = std::strtol(p, nullptr, 10);
    api.free(p);
    // An IPv6 host comes back in square brackets; the caller gets it without them.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return true;
}

// A request that never reached the server, or lost it on the way, is a lost connection; one the
// server's certificate stopped is an untrusted certificate. Anything else is the site's answer.
ErrorKind transfer_failure_kind(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            // A timeout belongs here even if part of the answer had arrived, and so does a body
            // that was cut short.
            return ErrorKind::ConnectionLost;
        case CURLE_PEER_FAILED_VERIFICATION:
            return ErrorKind::CertificateUntrusted;
        default:
            return ErrorKind::Other;
    }
}

// What kept the site out of reach, where libcurl tells it apart.
NetCause transfer_failure_cause(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            return NetCause::NameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return NetCause::Refused;
        case CURLE_OPERATION_TIMEDOUT:
            return NetCause::TimedOut;
        // Some failures that count as a lost connection, such as a TLS handshake or receive error,
        // have no narrower cause and end up here.
        default:
            return NetCause::Unknown;
    }
}

}  // namespace

// The phrase comes from this table because collect_header discards the status line, and HTTP/2
// sends no phrase at all. A status that is not listed gives an empty string.
std::string http_reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

// Encodes name and value pairs as an application/x-www-form-urlencoded body, in the order given.
// The value "a b&c" becomes "a+b%26c".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
    static constexpr char hex[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view text) {
        // Read as unsigned, so that a byte above 127 gives a valid index into hex below: 0xC3
        // becomes "%C3". Multi-byte UTF-8 characters are encoded byte by byte.
        for (unsigned char c : text) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_') {
                out.push_back(static_cast<char>(c));
            } else if (c == ' ') {
                out.push_back('+');
            } else {
                // A literal plus sign also lands here, as "%2B", which keeps it distinct from an
                // encoded space.
                out.push_back('%');
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        // After the first field the output holds at least "=", so this test works even for an
        // empty name and value.
        if (!out.empty()) out.push_back('&');
        encode(out, name);
        out.push_back('=');
        encode(out, value);
    }
    return out;
}

// Loads the library ahead of a request and reports why it could not be loaded. A later https_send
// reuses the stored result.
Status load_https_client() {
    auto loaded = curl_api();
    if (!loaded) return make_error(loaded.error());
    return {};
}


// Performs one blocking request. An error means that no complete response was obtained or the
// request could not be set up; an HTTP status such as 404 is a normal result for the caller to
// judge.
Result<HttpsResponse> https_send(const HttpsRequest& request) {
    auto loaded = curl_api();
    if (!loaded) return make_error("error sending request for url (" + request.url + "): " + loaded.error());
    const CurlApi& api = **loaded;
    const auto setopt = api.easy_setopt;
    // Each request has its own handle, so no option, connection or cookie carries over from an
    // earlier one.
    std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) return make_error("failed to create the HTTP client");
    CURL* h = curl.get();

    HttpsResponse response;
    // Starts empty, so the test after a failure can tell whether libcurl wrote any detail.
    char error_buffer[CURL_ERROR_SIZE] = {0};
    setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    setopt(h, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with
    // several threads.
    setopt(h, CURLOPT_NOSIGNAL, 1L);
    setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed, up to ten, but one that leads to plain http fails the transfer.
    setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    setopt(h, CURLOPT_MAXREDIRS, 10L);
    setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The peer check validates the certificate chain; the value 2 also requires the certificate to
    // match the host name in the URL.
    setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Sets the lowest version accepted; TLS 1.3 can still be negotiated.
    setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Limits the whole transfer, connecting included. To libcurl, zero means no limit.
    setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    setopt(h, CURLOPT_WRITEDATA, &response.body);
    setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
    setopt(h, CURLOPT_HEADERDATA, &response.headers);
    // libcurl ignores OpenSSL's SSL_CERT_FILE/SSL_CERT_DIR; honour them like the TLS layer does.
    if (auto file = env_text("SSL_CERT_FILE"); file && !file->empty()) setopt(h, CURLOPT_CAINFO, file->c_str());
    // String options are copied by libcurl, so the temporary text may go away after the call.
    if (auto dir = env_text("SSL_CERT_DIR"); dir && !dir->empty()) setopt(h, CURLOPT_CAPATH, dir->c_str());

    // Declared at function level because libcurl keeps the list by pointer and reads it during the
    // transfer.
    std::unique_ptr<curl_slist, decltype(api.slist_free_all)> resolve(nullptr, api.slist_free_all);
    if (request.pinned_address) {
        std::string host;
        long port = 0;
        if (!url_host_port(api, request.url, host, port)) return make_error("invalid URL: " + request.url);
        std::string address = *request.pinned_address;
        // Colons separate the parts of a resolver entry, so an IPv6 address needs brackets.
        if (address.find(':') != std::string::npos) address = "[" + address + "]";
        // Host "h" on the default port gives "h:443:" and then the address. The URL keeps its
        // name, so the certificate is still checked against "h" and not against the pinned
        // address.
        std::string entry = host + ":" + std::to_string(port) + ":" + address;
        resolve.reset(api.slist_append(nullptr, entry.c_str()));
        setopt(h, CURLOPT_RESOLVE, resolve.get());
    }

    std::unique_ptr<curl_slist, decltype(api.slist_free_all)> headers(nullptr, api.slist_free_all);
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // The append copies the line and returns the head of the list. On failure it returns null
        // and leaves the old list intact, which is why the result goes to next first and the old
        // list is freed by hand.
        curl_slist* next = api.slist_append(list, line.c_str());
        if (next == nullptr) {
            api.slist_free_all(list);
            return make_error("failed to build the request headers");
        }
        list = next;
    }
    // Ownership passes to the smart pointer only now that the list is complete. It must outlive
    // the transfer, as libcurl does not copy it.
    headers.reset(list);
    if (list != nullptr) setopt(h, CURLOPT_HTTPHEADER, list);

    if (request.method == "GET") {
        setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        setopt(h, CURLOPT_POST, 1L);
    } else {
        // Replaces only the method word in the request line, for methods such as PUT or DELETE.
        setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // The explicit size lets the body contain zero bytes; otherwise libcurl would measure it
        // with strlen.
        setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        // This pointer is not copied, so the request's body must stay unchanged until the transfer
        // ends.
        setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }

    CURLcode rc = api.easy_perform(h);
    if (rc != CURLE_OK) {
        // The buffer holds the more specific message when there is one; otherwise the general text
        // for the code is used.
        std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(api.easy_strerror(rc));
        return make_error(ErrorText("error sending request for url (" + request.url + "): " + text,
                                    transfer_failure_kind(rc), transfer_failure_cause(rc)));
    }
    // After redirects this is the status of the last response. curl writes a long through the
    // pointer, so the field must have that type.
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.reason = http_reason_phrase(response.status);
    return response;
}

}  // namespace qel::platform
