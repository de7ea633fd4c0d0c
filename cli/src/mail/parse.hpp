#pragma once
// Whole messages into MessageDetail records: decoded headers, a body for the terminal, the
// sanitized HTML body with inline images embedded, and the attachments. Also the address-header
// display texts shared with the header summary and the sender scan.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mail/mime/mime_part.hpp"
#include "mail/message_records.hpp"

namespace qel::mail {

// Fails only when the message's own header block is rejected, with the parser's text.
Result<MessageDetail> parse_message(std::string_view raw, bool keep_tracking);

// Depth-first: the last decodable text/plain and text/html leaves that are not attachments.
void find_body_parts(const mime::MimePart& part, std::string& plain, std::string& html);

bool is_attachment_part(const mime::MimePart& part);

// A message inside a message (message/rfc822 and message/global, and the header-only
// text/rfc822-headers and message/global-headers of bounce reports). Every such part is an
// attachment, named after its Subject with ".eml" unless it carries a file name; when a message
// has no text of its own, its body is the nested messages' texts, each under its From, Date and
// Subject lines.
bool is_nested_message_part(const mime::MimePart& part);

void collect_attachments(const mime::MimePart& part, std::vector<MessageAttachment>& attachments);

// Replaces cid: references that name an image attachment of a raster type (PNG, GIF, JPEG, WebP;
// one without a type is taken for PNG) by data: URIs; other references stay as they are.
std::string inline_cid_images(std::string_view html, const std::vector<MessageAttachment>& attachments);

// The display text of an address header: "Name <addr>" or "addr" entries joined by ", ",
// groups as "Name: members;", names quoted where they need it ("\"Doe, John\" <j@x>"), so the
// text reads back as the same list. An unreadable list gives the decoded value without quotes.
std::string format_address_list(const mime::Header& header);

std::string format_display_address(const std::optional<std::string>& display_name, std::string_view address);

// The trimmed Message-ID of a message's header block, if it has one.
std::optional<std::string> extract_message_id(std::string_view raw);

// The media type an attachment is inlined with as a data: URI: a raster image type (JPEG's other
// names become image/jpeg, no type at all image/png), else nothing: an SVG, HTML or any other
// document given as data could run script.
std::optional<std::string_view> inline_image_type(std::string_view mime_type);

}  // namespace qel::mail
