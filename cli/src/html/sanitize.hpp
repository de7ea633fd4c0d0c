#pragma once
// Rewrites an HTML message body for display so that, shown in any browser, it runs nothing and
// loads nothing but images: scripts, frames, objects, forms, base and link elements, SVG animation
// and refresh redirects removed; event handlers, pings and script URLs dropped; data: URLs only
// for raster images; style text without @import, @font-face or refused url(); tracking
// parameters removed from links; every link opened in a new window without a referrer. A
// character scanner that rewrites each tag it keeps into a normalised form and copies text
// between tags unchanged.

#include <string>
#include <string_view>

namespace qel::html {

std::string sanitize_html(std::string_view html, bool strip_tracking);

}  // namespace qel::html
