#pragma once
// Reading the header block of a cached message, for filling in missing threading headers.
//
// The cache uses a small built-in scanner by default. The message parser can be plugged in with
// `set_header_block_parser` (it decodes encoded words); the cache only needs the fields in order,
// names as written, values unfolded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::cache {

struct HeaderField {
    std::string name;
    std::string value;
};

// The fields of the message's header block, or none when the block cannot be parsed.
using HeaderBlockParser = std::optional<std::vector<HeaderField>> (*)(std::string_view message);

// Built-in scanner: header lines up to the first empty line (LF or CRLF), continuation lines
// joined to their field. A line that is neither a field ("name:" with a printable ASCII name) nor
// a continuation makes the block unreadable.
std::optional<std::vector<HeaderField>> scan_header_block(std::string_view message);

// The parser the cache uses; nullptr restores the built-in scanner.
void set_header_block_parser(HeaderBlockParser parser);
HeaderBlockParser header_block_parser();

}  // namespace qel::cache
