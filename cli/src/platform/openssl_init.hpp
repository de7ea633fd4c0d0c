#pragma once
// OpenSSL is loaded and initialised on first use, not at start-up: most commands read only the
// local cache. Start-up loads it before a command that needs it runs (cli/library_needs.hpp).

#include "base/result.hpp"

namespace qel::platform {

// Loads libcrypto and libssl once, binds every OpenSSL function the program calls
// (platform/openssl_loader.cpp) and initialises the library, by default without an exit handler:
// the desktop program's detached workers use the HTTPS client and may still run at exit, and
// must never meet a library torn down under them.
// The error reads "cannot load libssl.so.3: {reason}".
Status load_openssl();

// For a program none of whose threads outlives main (qel joins every thread it starts): OpenSSL
// then frees its state at exit. Called before OpenSSL is loaded.
void let_openssl_clean_up_at_exit();

}  // namespace qel::platform
