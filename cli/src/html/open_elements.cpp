#include "html/open_elements.hpp"

#include "html/allow_list.hpp"

namespace qel::html {

namespace {

bool is_heading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Elements a browser's tree rules treat as blocks of their own (of those a message keeps).
bool is_special(std::string_view name) {
    return is_heading(name) ||
           is_one_of(name, {"address", "area", "article", "aside", "blockquote", "br", "caption", "center", "col",
                            "colgroup", "dd", "details", "dir", "div", "dl", "dt", "figcaption", "figure", "footer",
                            "header", "hgroup", "hr", "img", "li", "main", "menu", "nav", "ol", "p", "pre", "section",
                            "style", "summary", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul", "wbr"});
}

// Blocks whose start tag closes an open paragraph (a table too: so the tree is the same whether
// the page around it is read in quirks mode or not).
bool closes_paragraph(std::string_view name) {
    return is_heading(name) ||
           is_one_of(name, {"address", "article", "aside", "blockquote", "center", "details", "dir", "div", "dl",
                            "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
                            "pre", "section", "summary", "ul", "table", "hr", "li", "dd", "dt"});
}

// Blocks whose end tag closes them when they are in scope.
bool is_block_with_end(std::string_view name) {
    return is_one_of(name, {"address", "article", "aside", "blockquote", "center", "details", "dir", "div", "dl",
                            "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "pre",
                            "section", "summary", "ul"});
}

bool is_formatting(std::string_view name) {
    return is_one_of(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong",
                            "tt", "u"});
}

bool is_section(std::string_view name) { return name == "tbody" || name == "thead" || name == "tfoot"; }

bool implied_end(std::string_view name) { return is_one_of(name, {"dd", "dt", "li", "p", "rp", "rt"}); }

bool is_scope_boundary(std::string_view name) { return is_one_of(name, {"caption", "table", "td", "th"}); }

enum class Step { Insert, Ignore, Again };

}  // namespace

bool is_table_part(std::string_view name) {
    return is_one_of(name, {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"});
}

OpenElements::Mode OpenElements::mode() const {
    for (size_t i = stack_.size(); i-- > 0;) {
        const std::string& name = stack_[i];
        if (name == "td" || name == "th") return Mode::Cell;
        if (name == "caption") return Mode::Caption;
        if (name == "tr") return Mode::Row;
        if (is_section(name)) return Mode::TableBody;
        if (name == "colgroup") return Mode::ColumnGroup;
        if (name == "table") return Mode::Table;
    }
    return Mode::Body;
}

void OpenElements::pop(std::string& out) {
    out += "</";
    out += stack_.back();
    out += '>';
    stack_.pop_back();
}

void OpenElements::pop_until(std::string_view name, std::string& out) {
    while (!stack_.empty()) {
        const bool last = stack_.back() == name;
        pop(out);
        if (last) return;
    }
}

void OpenElements::pop_until_heading(std::string& out) {
    while (!stack_.empty()) {
        const bool last = is_heading(stack_.back());
        pop(out);
        if (last) return;
    }
}

void OpenElements::generate_implied_end_tags(std::string& out, std::string_view except) {
    while (!stack_.empty() && implied_end(stack_.back()) && stack_.back() != except) pop(out);
}

void OpenElements::close_paragraph(std::string& out) {
    if (!in_scope("p")) return;
    generate_implied_end_tags(out, "p");
    pop_until("p", out);
}

void OpenElements::clear_to(std::initializer_list<std::string_view> context, std::string& out) {
    while (!stack_.empty() && !is_one_of(stack_.back(), context)) pop(out);
}

bool OpenElements::in_scope(std::string_view name) const {
    for (size_t i = stack_.size(); i-- > 0;) {
        if (stack_[i] == name) return true;
        if (is_scope_boundary(stack_[i])) return false;
    }
    return false;
}

bool OpenElements::in_list_item_scope(std::string_view name) const {
    for (size_t i = stack_.size(); i-- > 0;) {
        if (stack_[i] == name) return true;
        if (is_scope_boundary(stack_[i]) || stack_[i] == "ol" || stack_[i] == "ul") return false;
    }
    return false;
}

bool OpenElements::in_table_scope(std::string_view name) const {
    for (size_t i = stack_.size(); i-- > 0;) {
        if (stack_[i] == name) return true;
        if (stack_[i] == "table") return false;
    }
    return false;
}

bool OpenElements::heading_in_scope() const {
    for (size_t i = stack_.size(); i-- > 0;) {
        if (is_heading(stack_[i])) return true;
        if (is_scope_boundary(stack_[i])) return false;
    }
    return false;
}

bool OpenElements::body_start(std::string_view name, std::string& out) {
    if (is_table_part(name)) return false;  // no table to hold it
    if (closes_paragraph(name)) close_paragraph(out);
    if (is_heading(name) && !stack_.empty() && is_heading(stack_.back())) pop(out);
    if (name == "li" || name == "dd" || name == "dt") {
        for (size_t i = stack_.size(); i-- > 0;) {
            const std::string& node = stack_[i];
            const bool same = name == "li" ? node == "li" : (node == "dd" || node == "dt");
            if (same) {
                const std::string closed = node;
                generate_implied_end_tags(out, closed);
                pop_until(closed, out);
                break;
            }
            if (is_special(node) && node != "address" && node != "div" && node != "p") break;
        }
    } else if (name == "a") {
        // An open link ends where the next begins. One opened outside a table that this link
        // stands in cannot be closed here: the new link is left out, its text stays.
        bool across_table = false;
        for (size_t i = stack_.size(); i-- > 0;) {
            const std::string& node = stack_[i];
            if (node == "a") {
                if (across_table) return false;
                pop_until("a", out);
                break;
            }
            if (node == "td" || node == "th" || node == "caption") break;
            if (node == "table") across_table = true;
        }
    } else if (name == "nobr") {
        if (in_scope("nobr")) pop_until("nobr", out);
    } else if (name == "rp" || name == "rt") {
        if (in_scope("ruby")) generate_implied_end_tags(out);
    }
    return true;
}

bool OpenElements::start(std::string_view name, std::string& out) {
    for (int round = 0; round < 8; ++round) {
        Step step = Step::Insert;
        switch (mode()) {
            case Mode::Body:
                step = body_start(name, out) ? Step::Insert : Step::Ignore;
                break;
            case Mode::Cell:
            case Mode::Caption:
                if (is_table_part(name)) {
                    if (mode() == Mode::Cell) {
                        generate_implied_end_tags(out);
                        while (!stack_.empty() && stack_.back() != "td" && stack_.back() != "th") pop(out);
                        if (!stack_.empty()) pop(out);
                    } else {
                        pop_until("caption", out);
                    }
                    step = Step::Again;
                } else {
                    step = body_start(name, out) ? Step::Insert : Step::Ignore;
                }
                break;
            case Mode::ColumnGroup:
                if (name == "col") break;
                pop(out);  // the column group
                step = Step::Again;
                break;
            case Mode::Row:
                if (name == "td" || name == "th") {
                    clear_to({"tr"}, out);
                } else if (is_table_part(name)) {
                    clear_to({"tr"}, out);
                    pop(out);
                    step = Step::Again;
                } else {
                    step = table_start(name, out, Mode::Table) ? Step::Insert : Step::Ignore;
                }
                break;
            case Mode::TableBody:
                if (name == "tr") {
                    clear_to({"tbody", "thead", "tfoot"}, out);
                } else if (name == "td" || name == "th") {
                    clear_to({"tbody", "thead", "tfoot"}, out);
                    out += "<tr>";
                    stack_.emplace_back("tr");
                    step = Step::Again;
                } else if (is_table_part(name)) {
                    clear_to({"tbody", "thead", "tfoot"}, out);
                    pop(out);
                    step = Step::Again;
                } else {
                    step = table_start(name, out, Mode::Table) ? Step::Insert : Step::Ignore;
                }
                break;
            case Mode::Table:
                if (name == "td" || name == "th" || name == "tr") {
                    clear_to({"table"}, out);
                    out += "<tbody>";
                    stack_.emplace_back("tbody");
                    step = Step::Again;
                } else if (name == "col") {
                    clear_to({"table"}, out);
                    out += "<colgroup>";
                    stack_.emplace_back("colgroup");
                } else if (is_table_part(name)) {
                    clear_to({"table"}, out);
                } else {
                    step = table_start(name, out, Mode::Table) ? Step::Insert : Step::Ignore;
                }
                break;
        }
        if (step == Step::Again) continue;
        if (step == Step::Ignore) return false;
        return is_void_element(name) || name == "style" || stack_.size() < kMaxDepth;
    }
    return false;
}

bool OpenElements::table_start(std::string_view name, std::string& out, Mode) {
    if (name == "style") return true;
    if (name == "table") {
        // A table where only rows may stand ends the one open and begins anew.
        pop_until("table", out);
        return body_start(name, out);
    }
    return body_start(name, out);  // placed before the table by a browser
}

void OpenElements::opened(std::string_view name) { stack_.emplace_back(name); }

void OpenElements::body_end(std::string_view name, std::string& out) {
    if (name == "p") {
        if (in_scope("p")) {
            generate_implied_end_tags(out, "p");
            pop_until("p", out);
        }
    } else if (name == "li") {
        if (in_list_item_scope("li")) {
            generate_implied_end_tags(out, "li");
            pop_until("li", out);
        }
    } else if (name == "dd" || name == "dt") {
        if (in_scope(name)) {
            generate_implied_end_tags(out, name);
            pop_until(name, out);
        }
    } else if (is_heading(name)) {
        if (heading_in_scope()) {
            generate_implied_end_tags(out);
            pop_until_heading(out);
        }
    } else if (is_block_with_end(name)) {
        if (in_scope(name)) {
            generate_implied_end_tags(out);
            pop_until(name, out);
        }
    } else if (is_formatting(name)) {
        for (size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i] == name) {
                pop_until(name, out);
                return;
            }
            if (is_scope_boundary(stack_[i])) return;
        }
    } else if (!is_table_part(name) && name != "table") {
        for (size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i] == name) {
                generate_implied_end_tags(out, name);
                pop_until(name, out);
                return;
            }
            if (is_special(stack_[i])) return;
        }
    }
}

bool OpenElements::table_end(std::string_view name, std::string& out, Mode mode) {
    // True when the end tag is to be read again in the mode it leaves.
    switch (mode) {
        case Mode::Cell:
            if (name == "td" || name == "th") {
                if (!in_table_scope(name)) return false;
                generate_implied_end_tags(out);
                pop_until(name, out);
                return false;
            }
            if (name == "table" || is_section(name) || name == "tr") {
                if (!in_table_scope(name)) return false;
                generate_implied_end_tags(out);
                while (!stack_.empty() && stack_.back() != "td" && stack_.back() != "th") pop(out);
                if (!stack_.empty()) pop(out);
                return true;
            }
            if (is_table_part(name)) return false;
            body_end(name, out);
            return false;
        case Mode::Caption:
            if (name == "caption" || name == "table") {
                if (!in_table_scope("caption")) return false;
                generate_implied_end_tags(out);
                pop_until("caption", out);
                return name == "table";
            }
            if (is_table_part(name)) return false;
            body_end(name, out);
            return false;
        case Mode::ColumnGroup:
            if (name == "colgroup") {
                pop(out);
                return false;
            }
            if (name == "col") return false;
            pop(out);
            return true;
        case Mode::Row:
            if (name == "tr" || name == "table" || is_section(name)) {
                if (!in_table_scope(name) || !in_table_scope("tr")) return false;
                clear_to({"tr"}, out);
                pop(out);
                return name != "tr";
            }
            if (is_table_part(name)) return false;
            return table_end(name, out, Mode::Table);
        case Mode::TableBody:
            if (is_section(name) || name == "table") {
                if (!in_table_scope(name)) return false;
                clear_to({"tbody", "thead", "tfoot"}, out);
                pop(out);
                return name == "table";
            }
            if (is_table_part(name)) return false;
            return table_end(name, out, Mode::Table);
        case Mode::Table:
            if (name == "table") {
                if (in_table_scope("table")) pop_until("table", out);
                return false;
            }
            if (is_table_part(name)) return false;
            body_end(name, out);
            return false;
        case Mode::Body:
            body_end(name, out);
            return false;
    }
    return false;
}

void OpenElements::end(std::string_view name, std::string& out) {
    if (name == "br") {
        if (start("br", out)) out += "<br>";
        return;
    }
    for (int round = 0; round < 8 && table_end(name, out, mode()); ++round) {
    }
}

void OpenElements::text(std::string_view text, std::string& out) {
    if (stack_.empty() || stack_.back() != "colgroup") return;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') {
            pop(out);  // text ends a column group
            return;
        }
    }
}

void OpenElements::close_all(std::string& out) {
    while (!stack_.empty()) pop(out);
}

}  // namespace qel::html
