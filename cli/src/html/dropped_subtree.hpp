#pragma once
// An element left out with everything inside it (svg, math, template), followed as a browser's
// tree builder follows it so that it ends where a browser ends it: SVG and MathML are foreign
// content, where tags are no HTML, "<style>" holds markup, a "/" before ">" closes any element,
// and the HTML elements of a paragraph (p, div, b, img, table...) break out back to HTML; inside
// their integration points (foreignObject, desc and title in SVG; mi, mo, mn, ms, mtext and an
// annotation-xml of HTML in MathML) tags are read as HTML again, so "<math><mtext><a>" is a link
// inside the formula, and an end tag that names no element open inside them is ignored there
// ("<span><math><mi></span>" leaves the span open). Only the elements open inside are kept, up to a fixed depth; no recursion.

#include <string>
#include <string_view>
#include <vector>

#include "html/tokenizer.hpp"

namespace qel::html {

class DroppedSubtree {
public:
    // Elements that open a dropped subtree where HTML is read: svg, math, template.
    static bool opens(std::string_view name) { return name == "svg" || name == "math" || name == "template"; }

    // Opens one (not self-closing) in HTML: the start tag of an svg, a math or a template.
    void open(const HtmlToken& token);

    bool active() const { return !stack_.empty(); }
    // Whether the text read now is shown in a browser (a drawing's text is, its style sheet is not).
    bool text_shown() const;
    // Whether a "<![CDATA[" here is a section of text (in SVG or MathML) rather than a comment.
    bool in_foreign() const;

    enum class Step {
        Inside,         // the tag belongs to the subtree
        InsideRawText,  // it belongs to it and begins raw text (an HTML style, script... in an integration point)
        Leaves,         // the subtree is closed; the tag is read as HTML after it
        ReachesPage,    // an end tag the page around reads: where it closes an element there, it
                        // closes the subtree too (close()); where it does not, it is ignored
    };
    Step start_tag(const HtmlToken& token);
    Step end_tag(std::string_view name);
    // Closes it: an end tag that reaches the page around closes it with the element it closes there.
    void close();

private:
    enum class Ns { Html, Svg, Math };
    struct Node {
        std::string name;
        Ns ns;
        bool integration;  // an HTML or MathML text integration point
        bool special;      // an end tag that does not match stops here (integration points, template)
        bool hidden;       // its text is not shown (nor where its style, class, id... may hide it)
    };
    static constexpr size_t kMaxDepth = 128;

    void push(Node node);
    Step html_start(const HtmlToken& token);
    // The HTML rules for an end tag, from the current element down.
    Step html_end(std::string_view name);
    bool pop_foreign();  // for a breakout: true when the subtree closed entirely

    std::vector<Node> stack_;
};

}  // namespace qel::html
