#pragma once
// The selectors of style sheet rules, read as a browser reads them, and matched against the
// elements of a page read in document order (the cascade, css_cascade.hpp, asks). What is read:
// type and universal selectors, classes, ids, attribute selectors (every operator, the "i" flag),
// the descendant, child, next-sibling and subsequent-sibling combinators, and the common
// pseudo-classes (:first-child, :nth-child, :not, :is, :where, :root, :link; the states a page
// shows at rest, :hover, :focus, :visited..., never match). A selector of a pseudo-element styles
// no element. A selector a browser cannot read makes the whole list unreadable (the rule is
// dropped); inside :is and :where it is passed over, as a browser's forgiving lists do.
// What a page read in order cannot tell yet (:last-child, :empty, :has, what comes after the
// element) matches "unsure", and the cascade takes such a rule only where it shows what it styles.
// Attribute values compare as HTML compares them: exactly, but without ASCII case for the
// attributes HTML lists as such (align, type, lang...), unless the selector's "s" flag says so.
// Matching costs time linear in the elements: what an element's ancestors and earlier siblings
// match is kept with the element (they never change once it is read), so a combinator walks each
// chain once for each compound, and the work a caller allows (SelectorWork) bounds the rest.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "html/css_declarations.hpp"

namespace qel::html {

enum class SelectorMatch { No, Unsure, Yes };

// What compounds of selectors matched at one element, kept while the element is held (filled by
// the matcher; a new element starts empty).
struct SelectorMemo {
    std::vector<uint64_t> slots;  // open addressing: (key << 2) | (match + 1); 0 is free
    size_t used = 0;
    bool counted = false;  // its work allowance was given (StyleRules)
};

// The matching work a caller allows: steps taken and the most it takes. Past `limit` a match stops,
// says `cut`, and its answer is not to be used.
struct SelectorWork {
    uint64_t steps = 0;
    uint64_t limit = 0;
    size_t memo_entries = 0;  // kept so far, against a bound on memory
    bool cut = false;
};

// One element as selectors see it. Elements are held in document order while their parent is
// open: the page's own html and body first (what the window puts around a message), then each
// open element and the element siblings before it.
struct SelectorElement {
    static constexpr size_t kNone = static_cast<size_t>(-1);
    std::string name;     // lower case
    std::string id;
    std::string classes;  // the class attribute, decoded
    bool has_id = false;     // an id attribute, empty or not (a non-empty id counts as one anyway)
    bool has_class = false;  // a class attribute, likewise
    std::vector<std::pair<std::string, std::string>> attributes;  // decoded; kept only when a rule reads them
    size_t parent = kNone;
    size_t previous = kNone;  // the element sibling right before it
    size_t position = 1;      // among its parent's elements
    mutable SelectorMemo memo;
};

// What the last compound of a selector asks the element to be, for an index of rules: an id, a
// class, a type, or any element.
struct SelectorKey {
    enum class Kind { Id, Class, Type, Any };
    Kind kind = Kind::Any;
    std::string name;
};

// (ids, classes, types) packed so that comparing the numbers compares them.
using Specificity = uint32_t;

class SelectorList {
public:
    struct Complex;  // one selector (the .cpp file holds its parts)

    SelectorList();
    ~SelectorList();
    SelectorList(SelectorList&&) noexcept;
    SelectorList& operator=(SelectorList&&) noexcept;

    // Reads tokens [from, to) as a list of selectors; false when a browser could not read it.
    bool read(const CssTokens& tokens, size_t from, size_t to);

    // Whether the element at `subject` matches, and the specificity of the most specific
    // selector of the list that does (or may). `work` counts the steps and stops the match past its
    // limit (then `work->cut` is set and the answer is unsure); without one a match takes a fixed
    // bound of its own and says unsure past it.
    SelectorMatch match(const std::vector<SelectorElement>& elements, size_t subject, Specificity& specificity,
                        SelectorWork* work = nullptr) const;

    // One key for each selector of the list: the most telling part of its last compound.
    std::vector<SelectorKey> keys() const;

    // Gives the compounds of this list the ids of compounds of the same text in other lists given
    // the same table (what elements keep of them is then kept once).
    void share_ids(std::unordered_map<std::string, uint64_t>& ids);

    // False where no selector of the list can match the element, by the type, id and classes its
    // last compound asks for (a quick look before match()).
    bool may_match(const SelectorElement& element) const;

    // Whether a selector of the list reads attributes other than class and id.
    bool reads_attributes() const { return reads_attributes_; }

private:
    std::vector<Complex> selectors_;
    bool reads_attributes_ = false;
};

}  // namespace qel::html
