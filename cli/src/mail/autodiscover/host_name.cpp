/*
 * Accepts an IPv4 or IPv6 literal as inet_pton reads it, or else walks the name once, counting the
 * characters of the current label and checking that label at each dot and at the end.
 */
#include "mail/autodiscover/host_name.hpp"

#include <arpa/inet.h>

#include <string>

namespace qel::autodiscover {

namespace {

bool is_address_literal(std::string_view host) {
    if (host.size() > 64) return false;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(host);
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_valid_host_name(std::string_view host) {
    if (is_address_literal(host)) return true;
    if (host.ends_with('.')) host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return false;
    size_t label = 0;
    // Runs one step past the last character so that the final label is checked like the others.
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            // The test for an empty label must come first: with a leading dot, i is 0 and host[i -
            // 1] below would read out of range.
            if (label == 0 || label > 63) return false;
            if (host[i - 1] == '-' || host[i - label] == '-') return false;
            label = 0;
            continue;
        }
        if (!is_label_char(host[i])) return false;
        ++label;
    }
    return true;
}

}  // namespace qel::autodiscover
