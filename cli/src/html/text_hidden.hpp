#pragma once
// What a page hides, element by element as a browser computes it from the cascade of its style
// (css_cascade.hpp): the values that win for display, visibility, font size, opacity, a height
// with overflow, and the hidden attribute (a browser's own display:none, which any display the
// page declares for the element undoes). An element and all it holds are hidden by display:none,
// by opacity 0, and by a box clipped to no height: height or max-height 0 with overflow hidden
// where height applies (a block, by its element or its display; never an inline element or a
// table cell, which grows to its content) and nothing gives the box room (padding at top or
// bottom, a min-height; a border gives none: the box clips inside it, as both engines draw it).
// visibility and font size are inherited and a descendant can show itself again (visible, a size
// of its own), so they are followed element by element. Read by the text view (html_to_text.hpp)
// and by the sanitizer's judgement of links that draw nothing (transparent_links.hpp), both on the
// markup the sanitizer writes.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "html/css_cascade.hpp"
#include "html/element_kinds.hpp"
#include "html/tokenizer.hpp"

namespace qel::html {

// Whether a declaration of tokens [from, to) may hide what an element holds (display:none, a
// visibility, font size or opacity that hides, a height of 0...).
bool hides_content(const CssTokens& tokens, size_t from, size_t to);

// The elements a browser shows as blocks before any style.
bool is_block_by_default(std::string_view name);

struct Hiding {
    bool subtree = false;          // it and all it holds are not drawn
    bool invisible = false;        // its own text and images are not drawn (visibility)
    bool no_size = false;          // its text has a font size of 0
    bool negative_margin = false;  // a box of its own (not inline) with a margin below 0, laid over what is around it
    double opacity = 1;            // its own times that of every element around it
    std::optional<Display> display;  // as the cascade sets it; else default_display of its name

    // Whether its own text is drawn.
    bool text_drawn() const { return !subtree && !invisible && !no_size; }
};

// The page's hiding as its elements are read in document order.
class PageHiding {
public:
    // `margins`: whether negative margins are asked for.
    explicit PageHiding(bool margins = false) : margins_(margins) {}

    // A style sheet's text, as the sanitizer writes it (given before its style element is opened).
    // One that comes after an element it could change makes late() true: the page must be read
    // again with its sheets given first.
    void add_sheet(std::string_view css);
    bool late() const { return late_; }

    // An element begins (lower-case name; attributes as the tokenizer reads sanitized markup).
    const Hiding& open(std::string_view name, const std::vector<TagAttribute>& attributes);
    // The element opened last ends (a void element right after it begins).
    void close();
    // The element open last, or nullptr.
    const Hiding* current() const { return open_.empty() ? nullptr : &open_.back(); }

private:
    size_t add_element(std::string_view name, const std::vector<TagAttribute>& attributes);

    StyleRules rules_;
    bool margins_;
    bool opened_ = false;
    bool late_ = false;
    std::vector<Hiding> open_;
    // What selectors see (only while rules exist): the window's html and body, then every open
    // element and the element siblings before it; `open_elements_` indexes the open ones.
    std::vector<SelectorElement> elements_;
    std::vector<size_t> open_elements_;
};

}  // namespace qel::html
