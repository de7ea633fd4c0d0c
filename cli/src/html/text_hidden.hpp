#pragma once
// Whether an element shows nothing of itself in a browser by its own markup, so that the text view
// leaves it out with all it holds: the hidden attribute, or an inline style of display:none,
// visibility:hidden, opacity:0, or a box of no height whose overflow is hidden (how newsletters
// hide the preheader that mail lists show beside the subject). Style sheets are not read: a
// class is no reason to leave text out.

#include <string_view>
#include <vector>

#include "html/attributes.hpp"

namespace qel::html {

bool is_hidden_element(const std::vector<Attribute>& attributes);

// The same test on a style attribute's value, character references already decoded.
bool style_hides_element(std::string_view css);

}  // namespace qel::html
