#pragma once
// The computed parts of a forward, exposed for tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mail/message_records.hpp"

namespace qel::commands {

inline constexpr std::string_view kForwardedMarker = "---------- Forwarded message ---------";

std::string escape_html(std::string_view text);
std::string forwarded_text_block(const mail::MessageDetail& source);
std::optional<std::string> forwarded_html_block(const mail::MessageDetail& source);
// The commentary as a styled div (line feeds as <br>) before the HTML block; the block alone
// for an empty commentary.
std::string wrap_forward_commentary_html(std::string_view commentary, std::string_view html_block);
std::string commentary_div(std::string_view commentary);
std::optional<size_t> find_forwarded_marker(std::string_view text);
// The file name an attachment is written under: its last path component when that is a usable
// name, else "attachment_{n}".
std::string forwarded_file_name(std::string_view filename, size_t number);

// The forward's private temporary directory "qel-fwd-{uid}-{pid}", removed with its content
// when the command ends. Created 0700 on first use; a path that is already there and is not a
// directory of ours is refused, so nobody can slip a link in its place.
class ForwardTempDir {
public:
    explicit ForwardTempDir(uint32_t uid);
    ~ForwardTempDir();
    ForwardTempDir(const ForwardTempDir&) = delete;
    ForwardTempDir& operator=(const ForwardTempDir&) = delete;
    Status create();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool created_ = false;
};

// Writes a new private file (0600) holding `bytes`.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qel::commands
