#include "html/dropped_subtree.hpp"

#include "html/allow_list.hpp"
#include "html/element_kinds.hpp"

namespace qel::html {

namespace {

// Elements whose content a browser reads as text, not markup, when they are HTML.
bool begins_raw_text(std::string_view name) {
    return is_one_of(name, {"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes", "noscript",
                            "plaintext"});
}

// A start tag that ends SVG or MathML content and is read as HTML again.
bool breaks_out(const HtmlToken& token) {
    static constexpr std::string_view kNames[] = {
        "b",  "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em",
        "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta",
        "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt",
        "u", "ul", "var",
    };
    for (std::string_view name : kNames) {
        if (token.name == name) return true;
    }
    if (token.name != "font") return false;
    for (const auto& attribute : token.attributes) {
        if (attribute.name == "color" || attribute.name == "face" || attribute.name == "size") return true;
    }
    return false;
}

bool is_math_text_point(std::string_view name) { return is_one_of(name, {"mi", "mo", "mn", "ms", "mtext"}); }

bool is_html_annotation(const HtmlToken& token) {
    if (token.name != "annotation-xml") return false;
    for (const auto& attribute : token.attributes) {
        if (attribute.name != "encoding" || !attribute.value) continue;
        std::string value(*attribute.value);
        for (char& c : value) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return value == "text/html" || value == "application/xhtml+xml";
    }
    return false;
}

// An element whose style, class, id or hidden attribute may hide its text: the text of one left
// out is not shown.
bool may_hide(const HtmlToken& token) {
    for (const auto& attribute : token.attributes) {
        if (is_one_of(attribute.name, {"style", "class", "id", "hidden"})) return true;
    }
    return false;
}

}  // namespace

void DroppedSubtree::push(Node node) {
    if (stack_.size() < kMaxDepth) stack_.push_back(std::move(node));
}

void DroppedSubtree::open(const HtmlToken& token) {
    const std::string& name = token.name;
    const Ns ns = name == "svg" ? Ns::Svg : name == "math" ? Ns::Math : Ns::Html;
    // A template's content is never shown, and nothing inside it closes what is around it.
    const bool is_template = ns == Ns::Html;
    stack_.clear();
    stack_.push_back({name, ns, false, is_template, is_template || may_hide(token)});
}

bool DroppedSubtree::text_shown() const { return !stack_.empty() && !stack_.back().hidden; }

bool DroppedSubtree::in_foreign() const { return !stack_.empty() && stack_.back().ns != Ns::Html; }

bool DroppedSubtree::pop_foreign() {
    while (!stack_.empty() && stack_.back().ns != Ns::Html && !stack_.back().integration) stack_.pop_back();
    return stack_.empty();
}

DroppedSubtree::Step DroppedSubtree::html_start(const HtmlToken& token) {
    const std::string& name = token.name;
    const bool hidden = stack_.back().hidden || may_hide(token);
    if (name == "svg" || name == "math") {
        if (!token.self_closing) push({name, name == "svg" ? Ns::Svg : Ns::Math, false, false, hidden});
        return Step::Inside;
    }
    if (begins_raw_text(name)) return Step::InsideRawText;
    if (is_void_element(name) || name == "image") return Step::Inside;
    // Nor is the content of a template, or of what a browser draws not at all or but in part (a
    // select, a video...).
    const bool drawn = name != "template" && (!shapes_tree(name) || dropped_content(name, false) == DroppedContent::Drawn);
    push({name, Ns::Html, false, name == "template", hidden || !drawn});
    return Step::Inside;
}

DroppedSubtree::Step DroppedSubtree::start_tag(const HtmlToken& token) {
    const Node& current = stack_.back();
    const bool html_rules =
        current.ns == Ns::Html ||
        (current.integration && !(current.ns == Ns::Math && is_math_text_point(current.name) &&
                                  (token.name == "mglyph" || token.name == "malignmark"))) ||
        (current.ns == Ns::Math && current.name == "annotation-xml" && token.name == "svg");
    if (html_rules) return html_start(token);
    if (breaks_out(token)) {
        if (pop_foreign()) return Step::Leaves;
        return html_start(token);
    }
    if (token.self_closing) return Step::Inside;  // a "/" closes any foreign element
    const Ns ns = current.ns;
    // The integration points, and a MathML annotation of any kind, end the reach of an end tag.
    const bool special = ns == Ns::Svg ? is_one_of(token.name, {"foreignobject", "desc", "title"})
                                       : is_math_text_point(token.name) || token.name == "annotation-xml";
    const bool integration = special && (ns == Ns::Svg || token.name != "annotation-xml" || is_html_annotation(token));
    const bool hidden = current.hidden || may_hide(token) ||
                        (ns == Ns::Svg && is_one_of(token.name, {"style", "script", "title", "desc", "metadata"}));
    push({token.name, ns, integration, special, hidden});
    return Step::Inside;
}

DroppedSubtree::Step DroppedSubtree::end_tag(std::string_view name) {
    if (stack_.back().ns == Ns::Html) return html_end(name);
    if (name == "br" || name == "p") {
        if (pop_foreign()) return Step::Leaves;
        return html_end(name);
    }
    // A foreign element of that name from the current one down to the first HTML one; past it, the
    // HTML rules from the current element, which an integration point on the way stops.
    for (size_t i = stack_.size(); i-- > 0;) {
        if (stack_[i].name == name) {
            stack_.resize(i);
            return Step::Inside;
        }
        if (i > 0 && stack_[i - 1].ns == Ns::Html) break;
    }
    return html_end(name);
}

DroppedSubtree::Step DroppedSubtree::html_end(std::string_view name) {
    const bool scoped = ends_within_scope(name);
    for (size_t i = stack_.size(); i-- > 0;) {
        const Node& node = stack_[i];
        if (node.ns == Ns::Html && node.name == name) {
            stack_.resize(i);
            return Step::Inside;
        }
        // Ignored: past an integration point or a template, and past what ends the reach of the
        // end tag among the HTML inside them.
        if (node.special) return Step::Inside;
        if (node.ns == Ns::Html && (scoped ? is_scope_boundary(node.name) : is_special(node.name))) return Step::Inside;
    }
    return Step::ReachesPage;
}

void DroppedSubtree::close() { stack_.clear(); }

}  // namespace qel::html
