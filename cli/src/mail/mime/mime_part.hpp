#pragma once
// The MIME part tree of one message. Parts borrow the parsed bytes: the tree must not outlive
// the buffer it was parsed from.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mail/mime/header_block.hpp"

namespace qel::mail::mime {

// Multipart parts nested deeper than this are kept as leaves.
inline constexpr int kMaxMimeDepth = 64;

struct MimePart {
    std::vector<Header> headers;
    std::string mime_type;  // lower-case type/subtype without parameters
    std::map<std::string, std::string> type_params;
    std::string disposition;  // lower-case kind; "inline" when absent
    std::map<std::string, std::string> disposition_params;
    std::string transfer_encoding;  // lower-case; empty when absent
    std::vector<MimePart> parts;     // sub-parts of a multipart part
    std::string_view content;        // the body as it stands, transfer encoding not undone
};

// Parses a whole message. Only the top header block can reject it (see header_block.hpp); a
// sub-part whose headers do not parse is kept as a plain-text part without headers.
Result<MimePart> parse_mime_message(std::string_view raw);

// The content with its transfer encoding undone. Never fails (decoding is lenient).
std::string body_bytes(const MimePart& part);

// The decoded content converted from the part's charset to UTF-8, lines ended by LF alone: a
// text is written to pipes, files and JSON as Unix programs read it, whatever the wire form.
std::string body_text(const MimePart& part);

// The text with CRLF and lone CR line ends made LF.
std::string lf_line_ends(std::string text);

// The first header of that name (ASCII case ignored), or nullptr.
const Header* find_header(const MimePart& part, std::string_view lower_name);

}  // namespace qel::mail::mime
