#pragma once
// The message's style sheets, resolved once for every reader: each element's declarations from the
// rules that match it are written inline on it, with those of its style attribute, in the order in
// which they apply (a sheet's by specificity, then order; the style attribute's after them; the
// !important ones of both after all that are not, the style attribute's last), so that a browser
// reading only the element's style gives it what the cascade gives it, and its descendants inherit
// what they would inherit. Rules on the page's html and body are written on a block around the
// message (the window's frame has its own html and body). No style sheet is written: the window
// draws what qel resolved, and the text view reads the same values (text_hidden.hpp).
//
// Selectors are matched against the attributes the message gave each element, those the
// sanitizer drops included: the sanitizer writes each element's start tag with a mark
// (kElementMark: an index into the attributes it read), which is taken out here; its style
// attribute, resolved on its own, is written again where rules join it. A rule that
// may or may not match (css_selectors.hpp) is applied only where nothing it declares hides.

#include <string>
#include <string_view>
#include <vector>

#include "html/css_selectors.hpp"
#include "html/element_tree.hpp"

namespace qel::html {

// The attribute that marks a start tag with the index of the element's own attributes. No
// message keeps an attribute of that name (allow_list.hpp).
inline constexpr std::string_view kElementMark = "data-qel-element";

// `marked`: the sanitizer's markup, every element it wrote marked; `sheets`: the style sheets it
// kept, in order; `elements`: what selectors see of each marked element (name, id, classes and
// every attribute, decoded). Tells `watcher` of the markup written.
std::string inline_style_sheets(std::string_view marked, const std::vector<std::string>& sheets,
                                const std::vector<SelectorElement>& elements, MarkupWatcher* watcher);

}  // namespace qel::html
