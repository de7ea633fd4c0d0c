#pragma once
// Style text of mail (a style element's content or a style attribute's value) made unable to load
// more than images: @import and @font-face rules are removed, and url() or src() holding a refused
// URL (url_policy.hpp) becomes the empty url(). Names are read with their CSS escapes decoded, so
// "u\72l(" is a url() and "@\69mport" an @import, as a browser reads them.

#include <optional>
#include <string>
#include <string_view>

namespace qel::html {

// The filtered text, or nothing when the text needs no change.
std::optional<std::string> filter_style_text(std::string_view css);

}  // namespace qel::html
