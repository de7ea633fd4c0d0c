#pragma once
// The cache's own scan of a cached message's header fields, for filling in missing threading
// headers (Message-ID, In-Reply-To, References) when a cache is opened. It is not the message
// parser (mail/mime/header_block decodes headers for reading): the cache needs only the fields in
// order, names as written, values unfolded. Tests plug another parser in with
// `set_thread_header_parser` to check what the backfill does with what the scan gives.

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
using ThreadHeaderParser = std::optional<std::vector<HeaderField>> (*)(std::string_view message);

// Built-in scanner: header lines up to the first empty line (LF or CRLF), continuation lines
// joined to their field. A line that is neither a field ("name:" with a printable ASCII name) nor
// a continuation makes the block unreadable.
std::optional<std::vector<HeaderField>> scan_thread_headers(std::string_view message);

// The scan the backfill uses; nullptr restores the built-in scanner. Set only by tests.
void set_thread_header_parser(ThreadHeaderParser parser);
ThreadHeaderParser thread_header_parser();

}  // namespace qel::cache
