#pragma once
// Base64 and quoted-printable, decoded the way real mail needs: stray characters, missing
// padding and broken "=" escapes are tolerated rather than refused; Base64 data ends at its
// padding.

#include <string>
#include <string_view>

namespace qel::mail::mime {

std::string base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// `header_form` also turns "_" into a space (RFC 2047 "Q" encoding).
std::string quoted_printable_decode(std::string_view text, bool header_form = false);

}  // namespace qel::mail::mime
