#pragma once
// Links a reader cannot see. Opacity fades an element with all it holds, fades nested in each
// other multiply, and a faded link still takes every click on its box: laid over other text, an
// invisible link takes the reader's clicks on that text; so does a link around an element faded
// out of sight. In the sanitized HTML, a link that is, or holds, an element whose opacity,
// multiplied along the elements that hold it, is below kSeenOpacity loses its target (its href):
// the page looks as it did, and a click there follows nothing. Style sheets keep no opacity (css_filter.hpp), so style attributes are
// all there is to read.

#include <string>

namespace qel::html {

inline constexpr double kSeenOpacity = 0.25;

// `html` is balanced markup as sanitize_html writes it.
std::string drop_unseen_link_targets(std::string html);

}  // namespace qel::html
