#pragma once
// The cascade a browser applies, for the properties by which a page hides what it holds (display,
// visibility, font size, opacity, a height with overflow and what gives a box room, margins), read
// once for all who ask: the text view (text_hidden.hpp, html_to_text.hpp) and the sanitizer's
// judgement of links a reader cannot see (transparent_links.hpp). For an element it finds the
// declared value that wins: an !important declaration over a plain one, the style attribute's
// over a sheet's of the same importance, then the more specific selector, then the later rule. A
// sheet's rules apply where their selectors match the element (css_selectors.hpp) and their
// @media queries hold for a screen of the window's size (never print); a rule whose selector
// cannot be read applies nowhere; a declaration whose value a browser drops loses to any other.
// Style sheets are read as the sanitizer writes them (css_filter.hpp).
// Rules are indexed by what their selectors' last compound asks for (an id, a class, a type), so an
// element is matched only against rules that can apply to it. The matching work is bounded by the
// page's size: each sheet byte and each element read allow a fixed number of steps, and where the
// steps spent reach what is allowed, the rule being matched and every later one are dropped from
// there on (the same rules for the same page, whoever reads it).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "html/css_declarations.hpp"
#include "html/css_selectors.hpp"

namespace qel::html {

enum class HidingProperty : uint8_t {
    Display, Visibility, FontSize, Opacity, Height, MaxHeight, MinHeight, Overflow, PaddingTop, PaddingBottom,
    MarginTop, MarginRight, MarginBottom, MarginLeft,
};
inline constexpr size_t kHidingProperties = 14;

// The declared value that won: tokens [begin, end) of `tokens`, none when nothing declares the
// property; `shorthand` when it came from one (font, overflow, padding, margin: the reader of the
// value picks its part).
struct CascadedValue {
    const CssTokens* tokens = nullptr;
    size_t begin = 0;
    size_t end = 0;
    bool shorthand = false;
    bool set() const { return tokens != nullptr; }
};
using CascadedValues = std::array<CascadedValue, kHidingProperties>;

// What a declared value does, as its reader judges it: a value a browser drops, one that hides what
// the element holds, one that does not. A rule that may or may not match (css_selectors.hpp) is
// taken only for a value that does not hide.
enum class ValueEffect { Invalid, Hides, Shows };
using ValueJudge = ValueEffect (*)(HidingProperty, const CssTokens&, size_t begin, size_t end, bool shorthand);

// Calls `take(property, shorthand)` for each property a declaration of that name (lower case) sets.
template <typename Take>
void for_each_hiding_property(std::string_view name, Take&& take);

class StyleRules {
public:
    // The screen @media queries are asked about: the frame a message is shown in, in the window at
    // its first size.
    static constexpr double kScreenWidth = 870;
    static constexpr double kScreenHeight = 700;

    // Adds a style sheet's rules that apply on that screen and declare a property read here.
    void add_sheet(std::string_view css);
    bool empty() const { return rules_.empty(); }
    size_t size() const { return rules_.size(); }
    // Whether a rule reads attributes other than class and id (elements must keep them).
    bool reads_attributes() const { return reads_attributes_; }
    // Whether a rule declares the property.
    bool declares(HidingProperty property) const { return (declared_ >> static_cast<unsigned>(property)) & 1u; }
    // The matching work spent so far, and how many rules are still matched (the rest were dropped
    // when the work allowed ran out).
    uint64_t work_steps() const { return work_.steps; }
    size_t rules_matched() const { return std::min(cutoff_, rules_.size()); }

    // The steps a page may take: a base, then for each sheet byte and each element read.
    static constexpr uint64_t kWorkBase = 100000;
    static constexpr uint64_t kWorkPerSheetByte = 8;
    static constexpr uint64_t kWorkPerElement = 1024;

    // False where no rule can apply to the element (a quick look before cascade()). Rules that
    // only give a box room (padding, min-height, overflow) are passed over unless `room` is asked
    // for; so are margins unless `margins` is.
    bool may_apply(const SelectorElement& element, bool room, bool margins) const;

    // The winning values for the element at `subject`, given the declarations of its style attribute
    // (`style`, tokens of the decoded value; nullptr for none).
    void cascade(const std::vector<SelectorElement>& elements, size_t subject, const CssTokens* style,
                 ValueJudge judge, CascadedValues& out) const;

private:
    struct Declared {
        HidingProperty property;
        size_t begin, end;
        bool important, shorthand;
    };
    struct Rule {
        SelectorList selectors;
        const CssTokens* tokens;
        std::vector<Declared> declared;
        bool room_only = true;     // it declares only what gives a box room (and margins)
        bool margins = false;      // it declares a margin
    };
    void read_rules(const CssTokens& tokens);
    // The element's allowance of work, given once.
    void allow(const SelectorElement& element) const;
    // The rules that may apply to the element, in order, before the cut-off.
    void candidates(const SelectorElement& element, std::vector<uint32_t>& out) const;

    std::vector<std::unique_ptr<CssTokens>> sheets_;
    std::vector<Rule> rules_;
    bool reads_attributes_ = false;
    uint32_t declared_ = 0;  // a bit for each property a rule declares
    // Rules by their selectors' keys, each list in rule order.
    std::unordered_map<std::string, std::vector<uint32_t>> by_id_, by_class_, by_type_;
    std::vector<uint32_t> any_;
    std::unordered_map<std::string, uint64_t> compound_ids_;  // compounds of the same text share one
    mutable SelectorWork work_{0, kWorkBase, 0, false};
    mutable size_t cutoff_ = static_cast<size_t>(-1);  // rules from this one on are dropped
};

// Adds what the window puts around a message, as selectors see it: its html and body.
void add_page_elements(std::vector<SelectorElement>& elements);

// Whether an @media query list, tokens [from, to), holds on that screen.
bool css_media_matches(const CssTokens& tokens, size_t from, size_t to);

// Calls `take(prelude_begin, prelude_end, block_end)` for each style rule of a sheet that applies
// on that screen (those of @media blocks whose queries hold), in order: its selectors are tokens
// [prelude_begin, prelude_end), its declarations (prelude_end, block_end).
void screen_rules(const CssTokens& tokens, size_t from, size_t to, int depth,
                  const std::function<void(size_t, size_t, size_t)>& take);
template <typename Take>
void for_each_screen_rule(const CssTokens& tokens, Take&& take) {
    screen_rules(tokens, 0, tokens.size(), 0, take);
}

template <typename Take>
void for_each_hiding_property(std::string_view name, Take&& take) {
    using P = HidingProperty;
    if (name == "display") take(P::Display, false);
    else if (name == "visibility") take(P::Visibility, false);
    else if (name == "font-size") take(P::FontSize, false);
    else if (name == "font") take(P::FontSize, true);
    else if (name == "opacity") take(P::Opacity, false);
    else if (name == "height") take(P::Height, false);
    else if (name == "max-height") take(P::MaxHeight, false);
    else if (name == "min-height") take(P::MinHeight, false);
    else if (name == "overflow-y") take(P::Overflow, false);
    else if (name == "overflow") take(P::Overflow, true);
    else if (name == "padding-top") take(P::PaddingTop, false);
    else if (name == "padding-bottom") take(P::PaddingBottom, false);
    else if (name == "margin-top") take(P::MarginTop, false);
    else if (name == "margin-right") take(P::MarginRight, false);
    else if (name == "margin-bottom") take(P::MarginBottom, false);
    else if (name == "margin-left") take(P::MarginLeft, false);
    else if (name == "padding") {
        take(P::PaddingTop, true);
        take(P::PaddingBottom, true);
    } else if (name == "margin") {
        take(P::MarginTop, true);
        take(P::MarginRight, true);
        take(P::MarginBottom, true);
        take(P::MarginLeft, true);
    }
}

}  // namespace qel::html
