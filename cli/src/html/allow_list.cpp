#include "html/allow_list.hpp"

#include <algorithm>
#include <iterator>

namespace qel::html {

namespace {

template <size_t N>
bool listed(const std::string_view (&sorted)[N], std::string_view name) {
    return std::binary_search(std::begin(sorted), std::end(sorted), name);
}

// Sorted. Left out on purpose: html, head and body (the message is shown inside a page of the
// reader's own, whose body their attributes would change), title (the page's name, not text),
// forms and their controls, media, frames, objects, templates, SVG and MathML.
constexpr std::string_view kElements[] = {
    "a",      "abbr",    "acronym", "address", "area",   "article", "aside",  "b",       "bdi",     "bdo",
    "big",    "blockquote", "br",   "caption", "center", "cite",    "code",   "col",     "colgroup", "dd",
    "del",    "details", "dfn",     "dir",     "div",    "dl",      "dt",     "em",      "figcaption", "figure",
    "font",   "footer",  "h1",      "h2",      "h3",     "h4",      "h5",     "h6",      "header",  "hgroup",
    "hr",     "i",       "img",     "ins",     "kbd",    "li",      "main",   "map",     "mark",    "menu",
    "nav",    "nobr",    "ol",      "p",       "pre",    "q",       "rp",     "rt",      "ruby",    "s",
    "samp",   "section", "small",   "span",    "strike", "strong",  "style",  "sub",     "summary", "sup",
    "table",  "tbody",   "td",      "tfoot",   "th",     "thead",   "time",   "tr",      "tt",      "u",
    "ul",     "var",     "wbr",
};

constexpr std::string_view kVoid[] = {
    "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "input", "keygen",
    "link", "meta", "param", "source", "track", "wbr",
};

// Attributes that only describe: layout and colour of the old presentational kind, table
// structure, text direction and language, alternative text and titles, names for anchors and
// image maps, classes and ids for the message's own style sheet. Sorted.
constexpr std::string_view kPlain[] = {
    "abbr",   "align",  "alt",     "axis",     "bgcolor", "border",  "cellpadding", "cellspacing", "char",
    "charoff", "class", "clear",   "color",    "cols",    "colspan", "compact",     "coords",      "datetime",
    "dir",    "face",   "frame",   "headers",  "height",  "hidden",  "hspace",      "id",          "lang",
    "name",   "noshade", "nowrap", "open",     "reversed", "rows",   "rowspan",     "rules",       "scope",
    "shape",  "size",   "span",    "start",    "summary", "title",   "type",        "usemap",      "valign",
    "value",  "vspace", "width",
};

// Elements whose "background" attribute draws an image.
constexpr std::string_view kBackground[] = {"table", "tbody", "td", "tfoot", "th", "thead", "tr"};

}  // namespace

bool is_allowed_element(std::string_view name) { return listed(kElements, name); }

bool is_void_element(std::string_view name) { return listed(kVoid, name); }

AttributeRule attribute_rule(std::string_view element, std::string_view attribute) {
    if (attribute == "style") return AttributeRule::Style;
    if (attribute == "href") return element == "a" || element == "area" ? AttributeRule::Link : AttributeRule::Drop;
    if (attribute == "src") return element == "img" ? AttributeRule::Image : AttributeRule::Drop;
    if (attribute == "background") return listed(kBackground, element) ? AttributeRule::Image : AttributeRule::Drop;
    return listed(kPlain, attribute) ? AttributeRule::Keep : AttributeRule::Drop;
}

}  // namespace qel::html
