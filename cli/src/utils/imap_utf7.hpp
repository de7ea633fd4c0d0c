#pragma once
// Display form of IMAP folder names in modified UTF-7 (RFC 3501 5.1.3). Lenient: any bytes a
// server sends give a result; malformed runs are shown as written.

#include <string>
#include <string_view>

namespace qel::utils {

std::string decode_imap_utf7(std::string_view name);

}  // namespace qel::utils
