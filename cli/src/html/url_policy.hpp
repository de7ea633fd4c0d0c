#pragma once
// What a URL in mail HTML may be. Script URLs (javascript:, vbscript:) are refused, and so is every
// data: URL but a raster image (PNG, GIF, JPEG, WebP): an SVG, HTML or XML document given as data
// runs script in a frame or a link. A link's target is read as a browser reads it, so that the
// text view and the sanitized HTML name the same URL.

#include <optional>
#include <string>
#include <string_view>

namespace qel::html {

// Attributes whose value a browser loads, navigates to or animates into a URL (lower-case name).
bool is_url_attribute(std::string_view lower_name);

// The media type of an image that may be shown from a data: URL (image/png, image/gif, image/jpeg,
// image/webp) when the given type is one of them, parameters, blanks and letter case aside.
std::optional<std::string_view> raster_image_type(std::string_view media_type);

// True when a URL, its character references already decoded, would run script or show a document:
// control characters and surrounding blanks are dropped before the scheme is read.
bool is_refused_url(std::string_view url);

// True when the value of a URL attribute, as written in the markup, holds a refused URL: the
// value is decoded first, and lists (srcset, the values of an animation) are tested item by item.
bool is_refused_attribute_url(std::string_view lower_name, std::string_view raw_value);

// Where a link goes, from its href as written: character references decoded, tabs and line
// breaks removed, control characters and blanks trimmed, and with `strip_tracking` the tracking
// parameters removed. `changed` is false when that is the decoded value itself.
struct LinkTarget {
    std::string url;
    bool changed = false;
};
LinkTarget link_target(std::string_view raw_href, bool strip_tracking);

// A URL as a browser reads it from an attribute or a style sheet, references already decoded:
// tabs and line breaks dropped anywhere, control characters and spaces trimmed at either end.
std::string browser_url(std::string_view decoded);

// What a message may keep, for a URL as browser_url gives it. A link: http, https, mailto, or a
// "#" fragment of the message itself. An image: http or https (shown only when the reader asks),
// cid (a part of the message), or a data: URL of a raster image. Everything else, relative URLs
// included (a message has no address of its own to resolve them against), is refused.
bool is_allowed_link_url(std::string_view url);
bool is_allowed_image_url(std::string_view url);

}  // namespace qel::html
