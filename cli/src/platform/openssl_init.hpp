#pragma once
// OpenSSL is initialised on first use, not at start-up: most commands read only the local cache.

namespace qel::platform {

// Initialises OpenSSL once, without an exit handler, so connection attempt threads that still
// run at exit never meet a library torn down under them. Call it before the first use of any
// OpenSSL function (a connection, a digest, a cipher, a signature check) and before libcurl.
void init_openssl();

}  // namespace qel::platform
