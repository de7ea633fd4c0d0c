#include "html/element_kinds.hpp"

#include "html/allow_list.hpp"

namespace qel::html {

bool is_special(std::string_view name) {
    return is_heading(name) ||
           is_one_of(name, {"address", "applet", "area", "article", "aside", "blockquote", "br", "button", "caption",
                            "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt", "embed",
                            "fieldset", "figcaption", "figure", "footer", "form", "header", "hgroup", "hr", "img",
                            "input", "keygen", "li", "listing", "main", "marquee", "menu", "nav", "object", "ol", "p",
                            "param", "pre", "search", "section", "select", "source", "style", "summary", "table",
                            "tbody", "td", "tfoot", "th", "thead", "tr", "track", "ul", "wbr"});
}

bool is_scope_boundary(std::string_view name) {
    return is_one_of(name, {"caption", "table", "td", "th", "applet", "marquee", "object", "select"});
}

bool closes_paragraph(std::string_view name) {
    return is_heading(name) ||
           is_one_of(name, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div",
                            "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing", "main",
                            "menu", "nav", "ol", "p", "pre", "search", "section", "summary", "ul", "table", "hr",
                            "li", "dd", "dt"});
}

bool has_implied_end(std::string_view name) {
    return is_one_of(name, {"dd", "dt", "li", "p", "rp", "rt", "optgroup", "option", "rb", "rtc"});
}

bool is_block_with_end(std::string_view name) {
    return is_one_of(name, {"address", "article", "aside", "blockquote", "button", "center", "details", "dialog",
                            "dir", "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup",
                            "listing", "main", "menu", "nav", "ol", "pre", "search", "section", "select", "summary",
                            "ul"});
}

bool is_formatting(std::string_view name) {
    return is_one_of(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong",
                            "tt", "u"});
}

bool sets_marker(std::string_view name) { return name == "applet" || name == "marquee" || name == "object"; }

bool ends_within_scope(std::string_view name) {
    return is_block_with_end(name) || sets_marker(name) || is_formatting(name) || is_heading(name) ||
           is_one_of(name, {"p", "li", "dd", "dt", "form"});
}

bool is_table_part(std::string_view name) {
    return is_one_of(name, {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"});
}

bool holds_rows_only(std::string_view name) {
    return name == "table" || name == "tbody" || name == "thead" || name == "tfoot" || name == "tr";
}

bool shapes_tree(std::string_view name) {
    return is_one_of(name, {"applet", "audio", "button", "canvas", "datalist", "dialog", "embed", "fieldset", "form",
                            "input", "keygen", "listing", "marquee", "object", "optgroup", "option", "rb", "rtc",
                            "search", "select", "video"});
}

DroppedContent dropped_content(std::string_view name, bool open_attribute) {
    if (name == "select" || name == "optgroup") return DroppedContent::OptionsOnly;
    if (is_one_of(name, {"audio", "canvas", "datalist", "video"}) || (name == "dialog" && !open_attribute)) {
        return DroppedContent::NotDrawn;
    }
    return DroppedContent::Drawn;
}

}  // namespace qel::html
