#pragma once
// The line a command prints on standard error when it answers from the cache because the server
// could not be reached: it names what happened (refused, timed out, a TLS handshake that timed
// out, a name without an address, an untrusted certificate), from the failure's typed cause; a
// server that refused the login is named the same way.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::net {

// "[offline] Connection refused by <host>:<port>. Displaying cached <shown>." and its siblings;
// `shown` is what the command displays ("mail", "folders").
std::string offline_notice(std::string_view host, uint16_t port, const ErrorText& connect_error,
                           std::string_view shown);

}  // namespace qel::net
