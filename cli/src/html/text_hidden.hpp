#pragma once
// What a page surely hides, so that the text view leaves it out: an element hidden by its own
// markup in a way no style sheet of the message can undo. The hidden attribute counts unless the
// element's own style or a style sheet sets display; an inline display:none unless a sheet sets
// display with !important; opacity:0 likewise (style sheets keep no opacity). A box clipped to no
// height (height or max-height 0 with overflow hidden) hides what it holds only where height
// applies and nothing else gives the box room: a block (by its element or its own display, never
// an inline element or a table cell, which grows to its content) without padding, and no style
// sheet that could make it inline or give it a minimum height or padding. (A border gives none:
// the box clips inside it, as both engines draw it.)
// These hide the element with all it holds. visibility:hidden is inherited and a descendant can
// show itself again (visibility:visible), so it is followed element by element, and only when no
// sheet sets visibility; text of font size 0 likewise (a descendant's own size shows it again),
// only when no sheet sets a font size. A class is no reason to leave text out. Declarations are
// read by css_declarations.hpp.

#include <optional>
#include <string_view>
#include <vector>

#include "html/tokenizer.hpp"

namespace qel::html {

// What the style sheets of a page could change of what an element's markup hides.
struct SheetOverrides {
    bool display = false;             // some declaration of display
    bool display_important = false;   // ... with !important
    bool display_unboxed = false;     // ... to a display where a box of no height does not clip (inline, a cell)
    bool visibility = false;          // some declaration of visibility
    bool height_important = false;    // height or max-height, with !important
    bool overflow_important = false;
    bool min_height = false;          // some declaration of min-height
    bool padding = false;             // some padding other than 0
    bool font_size = false;           // some declaration of font-size or font

    // Adds what the style sheet's text declares.
    void read_sheet(std::string_view css);
    bool operator==(const SheetOverrides&) const = default;
};

struct ElementHiding {
    bool subtree = false;               // the element and all it holds are hidden
    std::optional<bool> visibility;     // its own visibility: true hidden, false visible
    std::optional<bool> no_font_size;   // its own font size: true 0, false one that shows text again
};

// An element (lower-case name) with its attributes as the tokenizer reads them from sanitized HTML
// (values written with references, property names in lower case); `no_size_around` when the text
// around it has a font size of 0.
ElementHiding element_hiding(std::string_view name, const std::vector<TagAttribute>& attributes,
                             const SheetOverrides& sheets, bool no_size_around);

}  // namespace qel::html
