/*
 * Turns a path into the name and bytes of an attachment, and picks a Content-Type from a small
 * fixed table. The type depends on the path alone; the file's content is not looked at.
 */
#include "mail/send/attachment_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "platform/env.hpp"
#include "unicode/text.hpp"
#include "base/file_read.hpp"

namespace qel::mail::send {

namespace fs = std::filesystem;

Result<AttachmentFile> read_attachment_file(std::string_view path) {
    fs::path file(path);
    std::string name = file.filename().string();
    // Tested before any read: "notes/" has an empty last component and "a/.." ends in "..".
    if (name.empty() || name == "." || name == "..") return make_error(fmt::format("Invalid attachment path: {}", path));
    auto bytes = base::read_whole_file(file);
    if (!bytes) return make_error(fmt::format("Failed to read attachment '{}': {}", path, bytes.error()));
    // Only the reported name is repaired; the file was opened by the path as given.
    return AttachmentFile{base::utf8_lossy(name), std::move(*bytes)};
}

std::string attachment_content_type(std::string_view path) {
    std::string name = fs::path(path).filename().string();
    size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension, so ".pdf" gets the default type, while
    // "a.tar.zip" counts as "zip".
    if (dot == std::string::npos || dot == 0 || !base::is_valid_utf8(name)) return "application/octet-stream";
    std::string_view extension = std::string_view(name).substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
        {"pdf", "application/pdf"}, {"png", "image/png"},       {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
        {"txt", "text/plain"},      {"zip", "application/zip"}, {"html", "text/html"}, {"eml", "message/rfc822"},
    };
    for (const auto& [ext, type] : kTable) {
        if (extension == ext) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace qel::mail::send
