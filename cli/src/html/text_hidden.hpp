#pragma once
// What a page surely hides, so that the text view leaves it out: an element hidden by its own
// markup in a way no style sheet of the message can undo. The hidden attribute counts unless the
// element's own style or a style sheet sets display; an inline display:none unless a sheet sets
// display with !important; opacity:0 and a box of no height whose overflow is hidden likewise.
// These hide the element with all it holds. visibility:hidden is inherited and a descendant can
// show itself again (visibility:visible), so it is followed element by element, and only when no
// sheet sets visibility. A class is no reason to leave text out. Style text is read by the CSS
// tokenizer (css_tokenizer.hpp).

#include <optional>
#include <string_view>
#include <vector>

#include "html/tokenizer.hpp"

namespace qel::html {

// What the style sheets of a page could change of what an element's markup hides.
struct SheetOverrides {
    bool display = false;             // some declaration of display
    bool display_important = false;   // ... with !important
    bool visibility = false;          // some declaration of visibility
    bool opacity_important = false;
    bool height_important = false;    // height or max-height, with !important
    bool overflow_important = false;
    bool min_height = false;          // some declaration of min-height

    // Adds what the style sheet's text declares.
    void read_sheet(std::string_view css);
};

struct ElementHiding {
    bool subtree = false;                // the element and all it holds are hidden
    std::optional<bool> visibility;      // its own visibility: true hidden, false visible
};

// Attributes as the tokenizer reads them from sanitized HTML (values written with references,
// property names in lower case).
ElementHiding element_hiding(const std::vector<TagAttribute>& attributes, const SheetOverrides& sheets);

}  // namespace qel::html
