#pragma once
// Base64 and quoted-printable, decoded the way real mail needs: stray characters, missing
// padding and broken "=" escapes are tolerated rather than refused; Base64 data ends at its
// padding.

#include <optional>
#include <string>
#include <string_view>

namespace qel::mail::mime {

std::string base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// `header_form` also turns "_" into a space (RFC 2047 "Q" encoding).
std::string quoted_printable_decode(std::string_view text, bool header_form = false);

// The uuencoded data of a body: the lines after its "begin <mode> <name>" line (or from the
// start when there is none) up to its "end" line, a zero-length line or the end of the text.
// Each line's length character decides how many bytes it holds; short lines read as zero bits.
std::string uudecode(std::string_view text);

// The file name on the "begin <mode> <name>" line of uuencoded data, when there is one.
std::optional<std::string> uuencoded_file_name(std::string_view text);

// The Content-Transfer-Encoding names of uuencoded data ("x-uuencode", "uuencode", "x-uue"),
// in lower case.
bool is_uuencode_name(std::string_view lower_encoding);

}  // namespace qel::mail::mime
