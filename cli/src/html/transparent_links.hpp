#pragma once
// Links a reader cannot see. A link takes every click on its box, whatever it draws there: an
// empty link, or one that holds only hidden content, blanks or a line break, given a box and
// pulled over other text by a negative margin, takes the clicks on that text; so does a link that
// is, or holds, an element faded out of sight (opacity multiplies along the elements that hold
// it: below kSeenOpacity), and one that holds a box of its own that draws nothing and is pulled
// over what is around it. Such a link loses its target (its href): the page looks as it did, and
// a click there follows nothing. What draws: a character with a glyph, in text of some size that
// is visible and not hidden, and a visible image or rule, as the cascade of the page's style
// decides (text_hidden.hpp). The judgement is made as the sanitizer writes its tree, from what is
// written (so the text view, which reads that markup, names every link that keeps a target).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/element_tree.hpp"
#include "html/text_hidden.hpp"

namespace qel::html {

inline constexpr double kSeenOpacity = 0.25;

// Whether text (as written in markup: references not decoded) holds a character a page draws.
bool draws_glyph(std::string_view written);

class LinkSight : public MarkupWatcher {
public:
    // `sheets`: the page's style sheets when known before its elements (a second reading), else
    // nullptr: they are read as they come.
    explicit LinkSight(const std::vector<std::string>* sheets);

    void start_tag(std::string_view name, std::string_view tag, size_t at) override;
    void end_tag() override;
    void text(std::string_view written) override;

    // A style sheet came after an element it could change: the page must be read again, with
    // sheets() given first.
    bool late() const { return hiding_.late(); }
    const std::vector<std::string>& sheets() const { return sheets_; }

    // The markup written, each link that loses its target written without it.
    void drop_targets(std::string& html);

private:
    struct Frame {
        bool link = false;  // a link with a target: a, area
        bool anchor = false;  // ... an a, which draws by what it holds
        bool drew = false;  // it or what it holds drew something
        bool unseen = false;
        bool negative_margin = false;
        bool style = false;
        size_t href_begin = 0;  // where its href attribute (from the blank before it) stands in the markup
        size_t href_end = 0;
    };
    void lose_targets_around();  // every open link loses its target

    PageHiding hiding_{true};
    HtmlToken tag_;  // the start tag read last (its room kept from tag to tag)
    bool sheets_given_;
    std::vector<std::string> sheets_;
    std::vector<Frame> frames_;
    std::vector<std::pair<size_t, size_t>> unseen_;  // the href attributes to leave out
};

}  // namespace qel::html
