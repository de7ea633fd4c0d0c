#pragma once
// Style text of mail, read by the CSS tokenizer (css_tokenizer.hpp) as a browser reads it and
// written anew with only what a message may keep: declarations of the properties of text, boxes,
// colours, borders, tables and lists, and where a box is placed; no at-rule but @media (whose rules
// are filtered the same way); url() only where an image is drawn (background, background-image,
// list-style-image) and only to an image a message may show (url_policy.hpp); no function that
// could fetch or compute from elsewhere; opacity as a number or a percentage. A declaration or
// rule that holds anything else is left out whole. Declarations are read by css_declarations.hpp.
//
// What is written on an element (element_style) never lays its box over another's text: no
// position or offsets (position, top, right, bottom, left), no margin or text indent below 0 or
// computed (written as 0); an element those would have set far off the page (taken out of the
// flow to a left or top offset of -1000px or -100% or beyond, or a block whose text is indented
// that far back) is written as hidden, since no reader sees it there.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "html/css_tokenizer.hpp"

namespace qel::html {

// A style element's text.
std::string filter_style_sheet(std::string_view css);

// A style attribute's value, its character references already decoded, as the cascade reads it.
std::string filter_style_declarations(std::string_view css);

// Writes CSS tokens [from, to) of text the filter wrote (white space as one blank, tokens kept apart).
void append_css_tokens(std::string& out, const std::vector<CssToken>& tokens, size_t from, size_t to);

// The declarations to write on an element (lower-case name) once the cascade is resolved: `css`
// holds them in the order in which they apply (see above).
std::string element_style(std::string_view css, std::string_view element);

}  // namespace qel::html
