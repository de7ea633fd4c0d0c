#include "mail/send/attachment_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "platform/env.hpp"
#include "utils/text.hpp"

namespace qel::mail::send {

namespace fs = std::filesystem;

Result<AttachmentFile> read_attachment_file(std::string_view path) {
    fs::path file(path);
    std::string name = file.filename().string();
    if (name.empty() || name == "." || name == "..") return make_error(fmt::format("Invalid attachment path: {}", path));
    auto failure = [&](int error) {
        return make_error(fmt::format("Failed to read attachment '{}': {}", path, std::strerror(error)));
    };
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(errno);
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return failure(error);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return AttachmentFile{utils::lossy_utf8(name), std::move(bytes)};
}

std::string attachment_content_type(std::string_view path) {
    std::string name = fs::path(path).filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || !platform::is_valid_utf8(name)) return "application/octet-stream";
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
