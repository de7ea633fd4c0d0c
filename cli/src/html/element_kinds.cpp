#include "html/element_kinds.hpp"

#include "html/allow_list.hpp"

namespace qel::html {

bool is_special(std::string_view name) {
    return is_heading(name) ||
           is_one_of(name, {"address", "area", "article", "aside", "blockquote", "br", "caption", "center", "col",
                            "colgroup", "dd", "details", "dir", "div", "dl", "dt", "figcaption", "figure", "footer",
                            "header", "hgroup", "hr", "img", "li", "main", "menu", "nav", "ol", "p", "pre", "section",
                            "style", "summary", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul", "wbr"});
}

bool is_scope_boundary(std::string_view name) { return is_one_of(name, {"caption", "table", "td", "th"}); }

bool closes_paragraph(std::string_view name) {
    return is_heading(name) ||
           is_one_of(name, {"address", "article", "aside", "blockquote", "center", "details", "dir", "div", "dl",
                            "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
                            "pre", "section", "summary", "ul", "table", "hr", "li", "dd", "dt"});
}

bool has_implied_end(std::string_view name) { return is_one_of(name, {"dd", "dt", "li", "p", "rp", "rt"}); }

bool is_table_part(std::string_view name) {
    return is_one_of(name, {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"});
}

bool holds_rows_only(std::string_view name) {
    return name == "table" || name == "tbody" || name == "thead" || name == "tfoot" || name == "tr";
}

}  // namespace qel::html
