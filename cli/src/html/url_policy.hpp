#pragma once
// What a URL in mail HTML may be. Script URLs (javascript:, vbscript:) are refused, and so is every
// data: URL but a raster image (PNG, GIF, JPEG, WebP): an SVG, HTML or XML document given as data
// runs script in a frame or a link. A link's target is read as a browser reads it, so that the
// text view and the sanitized HTML name the same URL.

#include <optional>
#include <string>
#include <string_view>

namespace qel::html {

// The media type of an image that may be shown from a data: URL (image/png, image/gif, image/jpeg,
// image/webp) when the given type is one of them, parameters, blanks and letter case aside.
std::optional<std::string_view> raster_image_type(std::string_view media_type);

// A URL as a browser reads it from an attribute or a style sheet, references already decoded:
// tabs and line breaks dropped anywhere, control characters and spaces trimmed at either end.
std::string browser_url(std::string_view decoded);

// A link's URL as browser_url reads it, a link without a scheme of its own ("//host/path", which
// in mail has no page address to take one from) given https, as a browser gives a page it opens.
std::string link_url(std::string_view decoded);

// What a message may keep, for a URL as browser_url gives it. A link: http, https, mailto, or a
// "#" fragment of the message itself. An image: http or https (shown only when the reader asks),
// cid (a part of the message), or a data: URL of a raster image. Everything else, relative URLs
// included (a message has no address of its own to resolve them against), is refused.
bool is_allowed_link_url(std::string_view url);
bool is_allowed_image_url(std::string_view url);

}  // namespace qel::html
