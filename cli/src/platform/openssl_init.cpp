/*
 * Loads OpenSSL and ends in exit_library_missing() with the reason if that fails.
 */
#include "platform/openssl_init.hpp"

#include "platform/shared_library.hpp"

namespace qel::platform {

void init_openssl() {
    auto loaded = load_openssl();
    if (!loaded) exit_library_missing(loaded.error().c_str());
}

}  // namespace qel::platform
