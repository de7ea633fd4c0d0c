#pragma once
// OpenSSL is loaded and initialised on first use, not at start-up: most commands read only the
// local cache. Start-up loads it before a command that needs it runs (cli/library_needs.hpp).

#include "base/result.hpp"

namespace qel::platform {

// Loads libcrypto and libssl once, binds every OpenSSL function the program calls
// (platform/openssl_loader.cpp) and initialises the library.
// The error reads "cannot load libssl.so.3: {reason}".
Status load_openssl();

}  // namespace qel::platform
