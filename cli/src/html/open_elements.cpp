/*
 * Turns start tags, end tags and text into a tree, with stack_ holding the elements still open.
 * For start and end tags the mode is read off that stack; the table rules for it deal with the
 * tag, change the stack and read the tag again, or pass it to body_start or body_end. New nodes
 * mostly go through insert and place, which puts what may not stand among rows before the table.
 * formatting_ lists the formatting elements that reconstruct and adopt work on, with markers set
 * at cells and captions among others. finish closes what is left and returns the markup.
 */
#include "html/open_elements.hpp"

#include <algorithm>

#include "html/allow_list.hpp"
#include "html/element_kinds.hpp"

namespace qel::html {

namespace {

bool is_section(std::string_view name) { return name == "tbody" || name == "thead" || name == "tfoot"; }

// Insert hands the tag on to body_start; Again runs it through the rules of the mode that the
// changed stack now gives.
enum class Step { Insert, Ignore, Again };

bool is_blank_text(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
    }
    return true;
}

// Of the elements that close no paragraph, those before whose start tag the formatting elements
// closed too early are carried on (reconstructed): all but ruby's own parts.
bool reconstructs_before(std::string_view name) { return !is_one_of(name, {"rb", "rp", "rt", "rtc", "style"}); }

bool has_open_attribute(const std::vector<TagAttribute>& attributes) {
    for (const TagAttribute& attribute : attributes) {
        if (attribute.name == "open") return true;
    }
    return false;
}

}  // namespace

// The mode is not stored but found from the innermost table element on the stack, so it cannot
// disagree with the stack. With table, tbody, tr, td and div open it is Cell; a table opened
// inside that div makes it Table until it closes.
OpenElements::Mode OpenElements::mode() const {
    for (size_t i = stack_.size(); i-- > 0;) {
        const std::string& name = name_at(i);
        if (name == "td" || name == "th") return Mode::Cell;
        if (name == "caption") return Mode::Caption;
        if (name == "tr") return Mode::Row;
        if (is_section(name)) return Mode::TableBody;
        if (name == "colgroup") return Mode::ColumnGroup;
        if (name == "table") return Mode::Table;
    }
    return Mode::Body;
}

// An element with push false (a void element, a col, raw text) is placed but never becomes
// current. At the depth bound a pushed node becomes a sibling of the last open element, whose id
// is read before pop can take it off. Popping at kMaxOpen before pushing keeps the stack at no
// more than kMaxOpen entries.
void OpenElements::insert(Id node, bool push) {
    if (push && stack_.size() >= ElementTree::kMaxDepth) {
        // As deep as the tree goes: it stands beside the element open last, and past kMaxOpen
        // ends that one too.
        const Id deepest = stack_.back();
        if (stack_.size() >= kMaxOpen) pop();
        place(tree_.parent(deepest), node);
    } else {
        place(stack_.empty() ? ElementTree::kRoot : stack_.back(), node);
    }
    if (push) {
        stack_.push_back(node);
        tree_.set_open(node, true);
    }
}

// The name of the target decides, not the mode. A div aimed at a tr goes before the innermost open
// table, while a td or a style aimed there is appended to it.
void OpenElements::place(Id target, Id node) {
    const std::string& name = tree_.name(node);
    if (target != ElementTree::kRoot && holds_rows_only(tree_.name(target)) && !is_table_part(name) &&
        name != "style") {
        tree_.insert_before(last_table(), node);
    } else {
        tree_.append(target, node);
    }
}

OpenElements::Id OpenElements::last_table() const {
    for (size_t i = stack_.size(); i-- > 0;) {
        if (name_at(i) == "table") return stack_[i];
    }
    return ElementTree::kRoot;  // not reached: rows stand in a table
}

void OpenElements::insert_new(std::string_view name, std::string_view start_tag, bool apart) {
    insert(tree_.element(name, std::string(start_tag), apart), true);
}

// Clears the open flag that insert set, so that the tree and the stack agree on what is still
// open. The stack must not be empty.
void OpenElements::pop() {
    tree_.set_open(stack_.back(), false);
    stack_.pop_back();
}

// Takes out one element from anywhere in the stack; those opened after it stay open and keep their
// places in the tree.
void OpenElements::remove_from_stack(size_t index) {
    tree_.set_open(stack_[index], false);
    stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(index));
}

// The match itself is popped too. If no element has that name the whole stack is emptied, so
// callers first make sure one is open, by a scope check, by the mode or by inserting it.
void OpenElements::pop_until(std::string_view name) {
    while (!stack_.empty()) {
        const bool last = current() == name;
        pop();
        if (last) return;
    }
}

void OpenElements::pop_until_heading() {
    while (!stack_.empty()) {
        const bool last = is_heading(current());
        pop();
        if (last) return;
    }
}

// Stops at the first element whose end is not implied or whose name is except. The default, an
// empty name, spares nothing.
void OpenElements::generate_implied_end_tags(std::string_view except) {
    while (!stack_.empty() && has_implied_end(current()) && current() != except) pop();
}

// Does nothing without a p in button scope. Otherwise whatever is still open inside the paragraph
// closes with it.
void OpenElements::close_paragraph() {
    if (!in_button_scope("p")) return;
    generate_implied_end_tags("p");
    pop_until("p");
}

// Pops down to the nearest element named in context and leaves that one open. It is needed because
// an element placed before the table still lies on the stack above the row or table it was met in.
void OpenElements::clear_to(std::initializer_list<std::string_view> context) {
    while (!stack_.empty() && !is_one_of(current(), context)) pop();
}

// The cell's own marker was set when it was opened; clearing the formatting list back to it keeps
// formatting begun in this cell from being carried into the next.
void OpenElements::close_cell() {
    generate_implied_end_tags();
    while (!stack_.empty() && current() != "td" && current() != "th") pop();
    if (!stack_.empty()) pop();
    clear_to_marker();
}

// The name is compared before the boundary test, so an element that is itself a boundary can still
// be found. The other scope checks keep the same order.
bool OpenElements::in_scope(std::string_view name) const {
    for (size_t i = stack_.size(); i-- > 0;) {
        if (name_at(i) == name) return true;
        if (is_scope_boundary(name_at(i))) return false;
    }
    return false;
}

bool OpenElements::in_button_scope(std::string_view name) const {
    for (size_t i = stack_.size(); i-- > 0;) {
        const std::string& node = name_at(i);
        if (node == name) return true;
        if (is_scope_boundary(node) || node == "button") return false;
    }
    return false;
}

bool OpenElements::form_open() const { return form_ != ElementTree::kNone; }

bool OpenElements::in_list_item_scope(std::string_view name) const {
    for (size_t i = stack_.size(); i-- > 0;) {
        const std::string& node = name_at(i);
        if (node == name) return true;
        if (is_scope_boundary(node) || node == "ol" || node == "ul") return false;
    }
    return false;
}

bool OpenElements::in_table_scope(std::string_view name) const {
    for (size_t i = stack_.size(); i-- > 0;) {
        if (name_at(i) == name) return true;
        if (name_at(i) == "table") return false;
    }
    return false;
}

bool OpenElements::heading_in_scope() const {
    for (size_t i = stack_.size(); i-- > 0;) {
        if (is_heading(name_at(i))) return true;
        if (is_scope_boundary(name_at(i))) return false;
    }
    return false;
}

void OpenElements::body_start(std::string_view name, std::string&& start_tag, const std::vector<TagAttribute>& attributes, bool apart) {
    if (is_table_part(name)) return;  // no table to hold it
    if (name == "form" && form_open()) return;  // a form inside a form is none
    const bool block = closes_paragraph(name) || name == "form";
    if (block) close_paragraph();
    // Headings do not nest: an h2 start directly inside an open h1 ends the h1 first. A heading
    // further down the stack is left alone.
    if (is_heading(name) && !stack_.empty() && is_heading(current())) pop();
    if (name == "li" || name == "dd" || name == "dt") {
        // Looks outward for the item this one ends. An address, div or p on the way is passed
        // over, so with li and div open a new li closes both; another special element stops the
        // search. A dt also ends an open dd, and the reverse.
        for (size_t i = stack_.size(); i-- > 0;) {
            const std::string& node = name_at(i);
            const bool same = name == "li" ? node == "li" : (node == "dd" || node == "dt");
            if (same) {
                const std::string closed = node;
                generate_implied_end_tags(closed);
                pop_until(closed);
                break;
            }
            if (is_special(node) && node != "address" && node != "div" && node != "p") break;
        }
    } else if (name == "a") {
        // An open link ends where the next begins, in the tree a browser builds.
        for (size_t i = formatting_.size(); i-- > 0 && !formatting_[i].marker;) {
            if (formatting_[i].name != "a") continue;
            // The node and serial are copied out because adopt may change the formatting list,
            // after which this entry must not be read.
            const Id link = formatting_[i].node;
            const uint32_t serial = formatting_[i].serial;
            adopt("a");
            // If the id still names the same link after adopt, it is taken off the list and the
            // stack here, so that the new link neither opens inside the old one nor has the old
            // one carried on after it.
            if (tree_.serial(link) == serial) {
                const size_t at = listed(link);
                if (at != std::string::npos) formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(at));
                for (size_t j = stack_.size(); j-- > 0;) {
                    if (stack_[j] == link) remove_from_stack(j);
                }
            }
            break;
        }
    } else if (name == "nobr") {
        // Carried-on elements are reopened before the scope check, so that a nobr among them is
        // found and ended too.
        reconstruct();
        if (in_scope("nobr")) adopt("nobr");
    } else if (name == "rp" || name == "rt" || name == "rb" || name == "rtc") {
        // An rp or rt may stand inside an open rtc, so that one is spared; an rb or rtc lets it
        // close.
        if (in_scope("ruby")) generate_implied_end_tags(name == "rp" || name == "rt" ? "rtc" : "");
    } else if (name == "button") {
        if (in_scope("button")) {
            generate_implied_end_tags();
            pop_until("button");
        }
    } else if (name == "select" || name == "input") {
        // A select inside a select ends the one open, and so does a text field.
        if (in_scope("select")) {
            pop_until("select");
            // The second select tag is used up by closing the first and opens nothing, whereas an
            // input goes on to be inserted after the closed select.
            if (name == "select") return;
        }
    } else if (name == "option" || name == "optgroup" || name == "hr") {
        // Inside a select, a new option leaves an open optgroup standing and joins it, while an
        // optgroup or hr spares nothing. Outside a select only an option that is the current
        // element is ended.
        if (in_scope("select")) generate_implied_end_tags(name == "option" ? "optgroup" : "");
        else if (name != "hr" && !stack_.empty() && current() == "option") pop();
    }
    // Blocks are opened without carrying formatting on; the text or inline element that comes next
    // inside them does it, through its own call to reconstruct.
    if (!block && reconstructs_before(name)) reconstruct();
    const Id node = start_tag.empty() ? tree_.dropped_element(name, dropped_content(name, has_open_attribute(attributes)),
                                                              control_marks(name, attributes))
                                      : tree_.element(name, std::move(start_tag), apart);
    insert(node, !tree_.is_void(node));
    // Listed only after insertion, so that the reconstruct above does not meet the new element.
    if (is_formatting(name)) push_formatting(node, attributes);
    if (name == "pre" || name == "listing") skip_newline_ = true;
    if (sets_marker(name)) insert_marker();
    if (name == "form") set_form(node);
}

void OpenElements::start(std::string_view name, std::string start_tag, const std::vector<TagAttribute>& attributes, bool apart) {
    // Cleared before the rules run, since body_start sets it again for a pre or listing. Only text
    // directly after that start tag loses its line feed.
    skip_newline_ = false;
    start_rules(name, std::move(start_tag), attributes, apart);
    if (tree_.worth_writing()) tree_.write_finished(stack_);
}

void OpenElements::start_rules(std::string_view name, std::string&& start_tag, const std::vector<TagAttribute>& attributes, bool apart) {
    // Each round that ends in Again has changed the stack, so the next sees another mode. A td
    // directly in a table takes three: one adds a tbody, one a tr, and the last inserts the td.
    // start_tag is moved from only on paths that return, so it is still whole when read again. A
    // tag not settled in eight rounds is left out.
    for (int round = 0; round < 8; ++round) {
        Step step = Step::Insert;
        switch (mode()) {
            case Mode::Body:
                break;
            case Mode::Cell:
            case Mode::Caption:
                if (is_table_part(name)) {
                    if (mode() == Mode::Cell) {
                        close_cell();
                    } else {
                        pop_until("caption");
                        clear_to_marker();
                    }
                    step = Step::Again;
                }
                break;
            case Mode::ColumnGroup:
                if (name == "col") {
                    insert(tree_.element(name, std::move(start_tag), apart), false);
                    return;
                }
                // One pop is enough: a col is never pushed and everything else ends the group
                // first, so nothing is open inside the colgroup.
                pop();  // the column group
                step = Step::Again;
                break;
            case Mode::Row:
                if (name == "form") {
                    table_form();
                    return;
                }
                if (name == "td" || name == "th") {
                    clear_to({"tr"});
                    insert(tree_.element(name, std::move(start_tag), apart), true);
                    insert_marker();
                    return;
                }
                if (is_table_part(name)) {
                    // Ends the row and reads the tag again in the table body. A tr then opens a
                    // new row there, while a caption also leaves the body and is inserted in Table
                    // mode.
                    clear_to({"tr"});
                    pop();
                    step = Step::Again;
                } else if (name == "table") {
                    pop_until("table");
                }
                break;
            case Mode::TableBody:
                if (name == "form") {
                    table_form();
                    return;
                }
                if (name == "tr") {
                    clear_to({"tbody", "thead", "tfoot"});
                    insert(tree_.element(name, std::move(start_tag), apart), true);
                    return;
                }
                if (name == "td" || name == "th") {
                    clear_to({"tbody", "thead", "tfoot"});
                    // Supplies the row the message left out; the cell is then read again in Row
                    // mode.
                    insert_new("tr", "<tr>");
                    step = Step::Again;
                } else if (is_table_part(name)) {
                    clear_to({"tbody", "thead", "tfoot"});
                    pop();
                    step = Step::Again;
                } else if (name == "table") {
                    pop_until("table");
                }
                break;
            case Mode::Table:
                if (name == "form") {
                    table_form();
                    return;
                }
                if (name == "td" || name == "th" || name == "tr") {
                    clear_to({"table"});
                    insert_new("tbody", "<tbody>");
                    step = Step::Again;
                } else if (name == "col") {
                    clear_to({"table"});
                    insert_new("colgroup", "<colgroup>");
                    step = Step::Again;
                } else if (name == "caption") {
                    clear_to({"table"});
                    insert(tree_.element(name, std::move(start_tag), apart), true);
                    insert_marker();
                    return;
                } else if (is_table_part(name)) {
                    clear_to({"table"});
                    insert(tree_.element(name, std::move(start_tag), apart), true);
                    return;
                } else if (name == "table") {
                    // A table where only rows may stand ends the one open and begins anew.
                    pop_until("table");
                }
                break;
        }
        if (step == Step::Again) continue;
        if (step == Step::Ignore) return;
        // What stands where only rows may stand is placed before the table by a browser.
        body_start(name, std::move(start_tag), attributes, apart);
        return;
    }
}

// The content is appended at once and the node never pushed, so no later tag or text can land
// inside it. In a table the style stays where it is, while the pre is placed before the table.
void OpenElements::raw_text_element(std::string_view name, std::string_view written) {
    skip_newline_ = false;
    Id node;
    if (name == "style") {
        if (mode() == Mode::ColumnGroup) pop();
        node = tree_.element("style", "<style>", true);
    } else {
        // xmp and plaintext, shown as preformatted text.
        if (mode() == Mode::ColumnGroup) pop();
        close_paragraph();
        if (name == "xmp") reconstruct();
        node = tree_.element("pre", "<pre>", false);
    }
    insert(node, false);
    tree_.append_text(node, written);
}

void OpenElements::body_end(std::string_view name) {
    if (name == "p") {
        // An end tag with no paragraph to close makes an empty one, as a browser does, which is
        // why closes answers true for p at all times.
        if (!in_button_scope("p")) insert_new("p", "<p>");
        generate_implied_end_tags("p");
        pop_until("p");
    } else if (name == "li") {
        if (in_list_item_scope("li")) {
            generate_implied_end_tags("li");
            pop_until("li");
        }
    } else if (name == "dd" || name == "dt") {
        if (in_scope(name)) {
            generate_implied_end_tags(name);
            pop_until(name);
        }
    } else if (is_heading(name)) {
        // Any open heading will do, whatever its level: an h3 end tag closes an open h2.
        if (heading_in_scope()) {
            generate_implied_end_tags();
            pop_until_heading();
        }
    } else if (is_block_with_end(name)) {
        if (in_scope(name)) {
            generate_implied_end_tags();
            pop_until(name);
        }
    } else if (sets_marker(name)) {
        if (in_scope(name)) {
            generate_implied_end_tags();
            pop_until(name);
            clear_to_marker();
        }
    } else if (name == "form") {
        // The form the start tag opened ends, wherever it stands among the open elements.
        const Id form = form_;
        // Forgotten before the checks, so that a new form can open even when this end tag closes
        // nothing. The serial shows whether the id still names the form recorded by set_form.
        form_ = ElementTree::kNone;
        if (form == ElementTree::kNone || tree_.serial(form) != form_serial_ || !node_in_scope(form)) return;
        generate_implied_end_tags();
        for (size_t i = stack_.size(); i-- > 0;) {
            // Only the form leaves the stack. With form and div open, the div stays open and takes
            // what follows.
            if (stack_[i] == form) {
                remove_from_stack(i);
                break;
            }
        }
    } else if (!is_table_part(name) && name != "table" && !(is_formatting(name) && adopt(name))) {
        // Reached by a formatting name only when adopt declines it. The innermost match closes
        // with all that is open inside it, but a special element met first makes the end tag count
        // for nothing: with span and div open, a span end tag is ignored.
        for (size_t i = stack_.size(); i-- > 0;) {
            if (name_at(i) == name) {
                generate_implied_end_tags(name);
                while (stack_.size() > i) pop();
                return;
            }
            if (is_special(name_at(i))) return;
        }
    }
}

// Handles one mode and returns; end calls again with the new mode while the result is true. A
// table end tag inside a cell closes the cell, then the row, then the table body, and in the
// fourth round the table itself. An end tag that names nothing open in table scope returns false
// and changes nothing.
bool OpenElements::table_end(std::string_view name, Mode mode) {
    // True when the end tag is to be read again in the mode it leaves.
    switch (mode) {
        case Mode::Cell:
            if (name == "td" || name == "th") {
                if (!in_table_scope(name)) return false;
                generate_implied_end_tags();
                pop_until(name);
                clear_to_marker();
                return false;
            }
            if (name == "table" || is_section(name) || name == "tr") {
                if (!in_table_scope(name)) return false;
                close_cell();
                return true;
            }
            if (is_table_part(name)) return false;
            body_end(name);
            return false;
        case Mode::Caption:
            if (name == "caption" || name == "table") {
                if (!in_table_scope("caption")) return false;
                generate_implied_end_tags();
                pop_until("caption");
                clear_to_marker();
                return name == "table";
            }
            if (is_table_part(name)) return false;
            body_end(name);
            return false;
        case Mode::ColumnGroup:
            if (name == "colgroup") {
                pop();
                return false;
            }
            if (name == "col") return false;
            pop();
            return true;
        case Mode::Row:
            if (name == "tr" || name == "table" || is_section(name)) {
                // Both are required: the named element must be open in this table, or the tag is
                // ignored, and there must be a tr for clear_to to stop at.
                if (!in_table_scope(name) || !in_table_scope("tr")) return false;
                clear_to({"tr"});
                pop();
                return name != "tr";
            }
            if (is_table_part(name)) return false;
            // Not a table tag, so it is read by the body rules, for instance to close a div that
            // was placed before the table but is still open.
            return table_end(name, Mode::Table);
        case Mode::TableBody:
            if (is_section(name) || name == "table") {
                if (!in_table_scope(name)) return false;
                clear_to({"tbody", "thead", "tfoot"});
                pop();
                return name == "table";
            }
            if (is_table_part(name)) return false;
            return table_end(name, Mode::Table);
        case Mode::Table:
            if (name == "table") {
                if (in_table_scope("table")) pop_until("table");
                return false;
            }
            if (is_table_part(name)) return false;
            body_end(name);
            return false;
        case Mode::Body:
            body_end(name);
            return false;
    }
    return false;
}

void OpenElements::end(std::string_view name) {
    skip_newline_ = false;
    if (name == "br") {
        // Goes through the start rules, so the break gets the same placing and carried-on
        // formatting as one written as a start tag.
        start_rules("br", "<br>", {}, false);
        return;
    }
    for (int round = 0; round < 8 && table_end(name, mode()); ++round) {
    }
    if (tree_.worth_writing()) tree_.write_finished(stack_);
}

// Answers without changing anything. Its tests must stay in step with the scope checks in body_end
// and table_end, or it would promise a close that end does not carry out.
bool OpenElements::closes(std::string_view name) const {
    if (is_heading(name)) return heading_in_scope();
    if (name == "li") return in_list_item_scope(name);
    if (name == "p" || name == "br") return true;
    if (is_table_part(name) || name == "table") return in_table_scope(name);
    if (name == "form") return form_open() && tree_.serial(form_) == form_serial_ && node_in_scope(form_);
    if (ends_within_scope(name)) return in_scope(name);
    for (size_t i = stack_.size(); i-- > 0;) {
        if (name_at(i) == name) return true;
        if (is_special(name_at(i))) return false;
    }
    return false;
}

std::string* OpenElements::text(std::string_view& text) {
    if (skip_newline_) {
        skip_newline_ = false;
        // A carriage return and line feed together count as one line break, so both are taken off;
        // of two line feeds only the first goes. The flag is spent even when the text is empty.
        if (!text.empty() && text[0] == '\r') text.remove_prefix(1 + (text.size() > 1 && text[1] == '\n'));
        else if (!text.empty() && text[0] == '\n') text.remove_prefix(1);
    }
    // NULs a browser drops from text: text of nothing else is no text.
    if (text.find_first_not_of('\0') == std::string_view::npos) return nullptr;
    if (!stack_.empty() && current() == "colgroup") {
        // White space stays in a column group; what follows it ends the group.
        const size_t space = std::min(text.find_first_not_of(" \t\n\r\f"), text.size());
        tree_.append_text(stack_.back(), text.substr(0, space));
        text.remove_prefix(space);
        if (text.empty()) return nullptr;
        pop();
    }
    // Judged on what is left after the column group has taken its leading white space.
    const bool blank = is_blank_text(text);
    // White space where only rows may stand stays there; other text is placed before the table,
    // with the formatting elements carried on, as in the page around it.
    if (blank && !stack_.empty() && holds_rows_only(current())) return &tree_.text_to_append(stack_.back());
    // May push elements, so the current node is looked up again below. If a b is carried on inside
    // a table, it becomes current and takes the text; with nothing carried on, the text goes
    // directly before the table.
    reconstruct();
    if (stack_.empty()) return &tree_.text_to_append(ElementTree::kRoot);
    if (holds_rows_only(current())) return &tree_.text_before(last_table());
    return &tree_.text_to_append(stack_.back());
}

// The serial is kept beside the id because the form may be closed by another element's end tag
// while form_ still points to it.
void OpenElements::set_form(Id node) {
    form_ = node;
    form_serial_ = tree_.serial(node);
}

void OpenElements::table_form() {
    // A form where only rows may stand holds nothing, but is the form a later end tag ends.
    if (form_open()) return;
    const Id node = tree_.dropped_element("form", DroppedContent::Drawn);
    // Appended directly, past place, so it stays among the rows; it is not pushed, so what follows
    // does not go into it.
    tree_.append(stack_.back(), node);
    set_form(node);
}

// Popping clears the open flag of each remaining element before the tree is asked for its markup.
std::string OpenElements::finish() {
    while (!stack_.empty()) pop();
    return tree_.finish();
}

}  // namespace qel::html
