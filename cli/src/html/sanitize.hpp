#pragma once
// Rewrites an HTML message body for display: scripts, frames, objects, forms, base elements and
// refresh redirects removed, event handlers and script URLs dropped, tracking parameters removed
// from links, every link opened in a new window without a referrer. A character scanner that
// rewrites each tag it keeps into a normalised form and copies text between tags unchanged.

#include <string>
#include <string_view>

namespace qel::html {

std::string sanitize_html(std::string_view html, bool strip_tracking);

// True when a URL attribute value would run script or HTML: character references decoded and
// control characters dropped before the scheme is compared.
bool is_refused_url(std::string_view value);

}  // namespace qel::html
