#pragma once
// Style text of mail, read by the CSS tokenizer (css_tokenizer.hpp) as a browser reads it and
// written anew with only what a message may keep: declarations of the properties of text, boxes,
// colours, borders, tables and lists; no at-rule but @media (whose rules are filtered the same
// way); url() only where an image is drawn (background, background-image, list-style-image) and
// only to an image a message may show (url_policy.hpp); no function that could fetch or compute
// from elsewhere; opacity in a style attribute only, as a number or a percentage. A declaration or
// rule that holds anything else is left out whole. Declarations are read by css_declarations.hpp.

#include <string>
#include <string_view>

namespace qel::html {

// A style element's text.
std::string filter_style_sheet(std::string_view css);

// A style attribute's value, its character references already decoded.
std::string filter_style_declarations(std::string_view css);

}  // namespace qel::html
