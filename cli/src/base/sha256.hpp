#pragma once
// SHA-256 (FIPS 180-4) of a short text, for names derived from outside text (the cache's folder
// and account directories). Computed here rather than by OpenSSL, which is loaded only when a
// command needs a connection or a secret: naming a cache directory never needs a library, so an
// offline read starts fast and cannot fail for want of one.

#include <array>
#include <cstdint>
#include <string_view>

namespace qel::base {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view data);

}  // namespace qel::base
