/*
 * Sorts HTML element names into the overlapping groups that tree building asks about, and says how
 * an element's content and box are drawn. The functions keep no state and depend on their
 * arguments alone, so they may be called in any order. Names must come in lower case, and an
 * unknown one falls through to the plain answer: in no group, drawn, inline. Form controls need
 * their attributes as well; those are found by name and their values decoded before they are read.
 * An author's display keyword and a browser's default end in the same Display values, so callers
 * can treat both alike.
 */
#include "html/element_kinds.hpp"

#include "html/allow_list.hpp"
#include "html/char_refs.hpp"
#include "html/text_scan.hpp"

#include <algorithm>
#include <string>

namespace qel::html {

// For an end tag outside ends_within_scope, such a name stops the search down the open elements:
// in "<span><div></span>" the div is met first and the end tag is ignored.
bool is_special(std::string_view name) {
    return is_heading(name) ||
           is_one_of(name, {"address", "applet", "area", "article", "aside", "blockquote", "br", "button", "caption",
                            "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt", "embed",
                            "fieldset", "figcaption", "figure", "footer", "form", "header", "hgroup", "hr", "img",
                            "input", "keygen", "li", "listing", "main", "marquee", "menu", "nav", "object", "ol", "p",
                            "param", "pre", "search", "section", "select", "source", "style", "summary", "table",
                            "tbody", "td", "tfoot", "th", "thead", "tr", "track", "ul", "wbr"});
}

// DroppedSubtree::html_end tests for a matching name before it asks this, so "</select>" still
// closes a select although select is itself a boundary.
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

// This picks the barrier an end tag meets. "</b>" is in the set, so it passes an open div and
// stops only at a boundary such as td; "</span>" is not, and stops at the div.
bool ends_within_scope(std::string_view name) {
    return is_block_with_end(name) || sets_marker(name) || is_formatting(name) || is_heading(name) ||
           is_one_of(name, {"p", "li", "dd", "dt", "form"});
}

bool is_table_part(std::string_view name) {
    return is_one_of(name, {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"});
}

// Cells and captions are left out because ordinary content may stand in them.
bool holds_rows_only(std::string_view name) {
    return name == "table" || name == "tbody" || name == "thead" || name == "tfoot" || name == "tr";
}

bool shapes_tree(std::string_view name) {
    return is_one_of(name, {"applet", "audio", "button", "canvas", "datalist", "dialog", "embed", "fieldset", "form",
                            "input", "keygen", "legend", "listing", "marquee", "object", "optgroup", "option", "rb",
                            "rtc", "search", "select", "video"});
}

// The open attribute matters for a dialog only. Names not listed, a button or an object among
// them, count as drawn.
DroppedContent dropped_content(std::string_view name, bool open_attribute) {
    if (name == "select" || name == "optgroup") return DroppedContent::OptionsOnly;
    if (name == "legend") return DroppedContent::DrawnAsBlock;
    if (is_one_of(name, {"audio", "canvas", "datalist", "video"}) || (name == "dialog" && !open_attribute)) {
        return DroppedContent::NotDrawn;
    }
    return DroppedContent::Drawn;
}

namespace {

// The first of that name wins. The pointer leads into the caller's vector and lasts only as long
// as it; null means absent, so "selected=false" still counts as selected.
const TagAttribute* attribute_named(const std::vector<TagAttribute>& attributes, std::string_view name) {
    for (const TagAttribute& attribute : attributes) {
        if (attribute.name == name) return &attribute;
    }
    return nullptr;
}

// An attribute with no value and one with an empty value both give an empty string.
std::string value_of(const TagAttribute& attribute) {
    if (!attribute.value) return {};
    return decode_html_entities(*attribute.value, RefContext::Attribute);
}

}  // namespace

// The marks are bits and may add up: an option both selected and disabled gives 3. A disabled
// group marks only itself here, not its options.
uint8_t control_marks(std::string_view name, const std::vector<TagAttribute>& attributes) {
    uint8_t marks = 0;
    if (name == "option" && attribute_named(attributes, "selected")) marks |= kOptionSelected;
    if ((name == "option" || name == "optgroup") && attribute_named(attributes, "disabled")) marks |= kOptionDisabled;
    if (name == "select") {
        // Rows: the digits its size begins with, blanks before them aside.
        const TagAttribute* size = attribute_named(attributes, "size");
        const std::string value = size ? value_of(*size) : std::string();
        size_t at = value.find_first_not_of(" \t\n\f\r");
        if (at != std::string::npos && value[at] == '+') ++at;
        while (at < value.size() && value[at] == '0') ++at;
        // With size " +012x", the blank, the plus and the zero are skipped, the digits run from 3
        // to 5 and length is 2, so several rows. "1" gives length 1 but no digit above 1; "0",
        // "-3" and a missing size give length 0. Counting digits rather than converting them means
        // a huge number cannot overflow.
        const size_t digits = at < value.size() ? value.find_first_not_of("0123456789", at) : at;
        const size_t length = (digits == std::string::npos ? value.size() : digits) - std::min(at, value.size());
        const bool several = length > 1 || (length == 1 && value[at] > '1');
        if (attribute_named(attributes, "multiple") || several) marks |= kListBox;
    }
    return marks;
}

std::string input_label(const std::vector<TagAttribute>& attributes) {
    const TagAttribute* type_attribute = attribute_named(attributes, "type");
    const std::string type = type_attribute ? lower_full(value_of(*type_attribute)) : std::string();
    const TagAttribute* value = attribute_named(attributes, "value");
    // A button shows its value, or the word a browser gives it; a field shows what it holds
    // (neither a password's characters nor a choice's value are drawn).
    if (type == "submit" || type == "reset") return value ? value_of(*value) : type == "submit" ? "Submit" : "Reset";
    // A missing or unknown type counts as a text field, and so does "button", whose value is its
    // label.
    const bool field = !is_one_of(type, {"hidden", "password", "checkbox", "radio", "file", "image", "range", "color",
                                         "date", "datetime-local", "month", "week", "time"});
    if (!field || !value) return {};
    std::string shown = value_of(*value);
    // A one-line field drops its line breaks.
    std::erase_if(shown, [](char c) { return c == '\n' || c == '\r'; });
    return shown;
}

Display default_display(std::string_view name) {
    if (name.size() == 2) {
        if (name == "li") return Display::ListItem;
        if (name == "tr") return Display::TableRow;
        if (name == "td" || name == "th") return Display::TableCell;
    }
    // Reached by rows, cells and list items never, as they have returned above.
    if (is_heading(name) ||
        is_one_of(name, {"p", "div", "address", "article", "aside", "blockquote", "center", "dd", "details",
                         "dialog", "dir", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "header",
                         "hgroup", "hr", "legend", "listing", "main", "menu", "nav", "ol", "plaintext", "pre",
                         "search", "section", "summary", "ul", "xmp"}))
        return Display::Block;
    if (is_one_of(name, {"table", "caption", "thead", "tbody", "tfoot", "colgroup", "col"})) return Display::Table;
    return Display::Inline;
}

std::optional<Display> display_of(std::string_view keyword) {
    // An inline-table is on the line as a whole, so it is Inline and not Table.
    if (is_one_of(keyword, {"inline", "inline-block", "inline-flex", "inline-grid", "inline-table", "contents",
                            "-webkit-inline-box", "ruby", "ruby-text", "math"}))
        return Display::Inline;
    if (is_one_of(keyword, {"block", "flow-root", "flex", "grid", "-webkit-box", "run-in"})) return Display::Block;
    if (keyword == "list-item") return Display::ListItem;
    if (is_one_of(keyword, {"table", "table-caption", "table-row-group", "table-header-group", "table-footer-group",
                            "table-column", "table-column-group"}))
        return Display::Table;
    if (keyword == "table-row") return Display::TableRow;
    if (keyword == "table-cell") return Display::TableCell;
    // "none" and an unknown keyword look the same to the caller, who must test for "none"
    // beforehand if the difference matters.
    return std::nullopt;
}

}  // namespace qel::html
