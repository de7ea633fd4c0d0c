#pragma once
// IMAP folder names in modified UTF-7 (RFC 3501 5.1.3): the display form of what a server lists
// (lenient: any bytes a server sends give a result; malformed runs are shown as written), and
// the wire form of a name a user typed.

#include <string>
#include <string_view>

namespace qel::imap {

std::string decode_imap_utf7(std::string_view name);

// The modified UTF-7 form of UTF-8 text: printable ASCII stands for itself, "&" becomes "&-",
// anything else a "&...-" run of modified Base64 over UTF-16. Text that is not valid UTF-8 is
// returned unchanged.
std::string encode_imap_utf7(std::string_view utf8);

// True when the name is modified UTF-7 as a server writes it: printable ASCII only, every "&"
// either "&-" or a run that decodes to non-ASCII characters and ends in "-".
bool is_imap_utf7(std::string_view name);

// The name a typed folder name goes to the server as: kept when it already is modified UTF-7,
// encoded otherwise ("INBOX.Bücher" -> "INBOX.B&APw-cher", "R&D" -> "R&-D"). A name holding CR,
// LF or NUL is kept as typed for the IMAP client to refuse.
std::string imap_folder_wire_name(std::string_view typed);

}  // namespace qel::imap
