#pragma once
// Conversion of message bytes to UTF-8 by their charset label (glibc iconv; UTF-7 by our own
// decoder), with the labels that mail uses in the wild mapped as browsers map them: iso-8859-1
// reads as windows-1252, gb2312 as GBK, euc-kr as CP949, shift_jis as Windows-31J. 8-bit bytes
// under a us-ascii label are read like unlabelled text: as UTF-8 when they are valid UTF-8.

#include <string>
#include <string_view>

namespace qel::mail::mime {

// The bytes as UTF-8. An unknown or empty label reads the bytes as UTF-8 when they are valid
// UTF-8 and as windows-1252 otherwise. Undecodable sequences become U+FFFD. Never fails.
std::string charset_to_utf8(std::string_view bytes, std::string_view label);

// Bytes as ISO-8859-1 (each byte is the code point of its value).
std::string latin1_to_utf8(std::string_view bytes);

// Header text: the bytes unchanged when they are valid UTF-8, else read as ISO-8859-1.
std::string header_bytes_to_utf8(std::string_view bytes);

}  // namespace qel::mail::mime
