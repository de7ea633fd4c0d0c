#pragma once
// Loading an attachment named by the user, and its Content-Type by file-name extension.

#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace qel::mail::send {

struct AttachmentFile {
    std::string file_name;  // the path's last component, invalid UTF-8 replaced by U+FFFD
    std::string bytes;
};

// "Invalid attachment path: {}" for a path without a last component (ending in ".." or "/"),
// "Failed to read attachment '{}': {}" when the file cannot be read.
Result<AttachmentFile> read_attachment_file(std::string_view path);

// The Content-Type of the path's extension (exact, case-sensitive), else application/octet-stream.
std::string attachment_content_type(std::string_view path);

}  // namespace qel::mail::send
