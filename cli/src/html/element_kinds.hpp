#pragma once
// The kinds of elements the HTML standard's tree construction tells apart: the tree rules
// (open_elements.hpp) and the writer of the tree (element_tree.hpp) read them from here. Besides
// the elements a message keeps, the tree rules hold those a message loses that still shape the
// tree a browser builds (a button, an object, a form, a select...): they are built into the tree
// and left out when it is written, their content kept where a browser draws it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "html/tokenizer.hpp"

namespace qel::html {

inline bool is_heading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Elements the tree rules treat as blocks of their own ("special").
bool is_special(std::string_view name);

// Where a scope ends: what is open outside a table, a cell, an object or a select is out of
// reach inside it.
bool is_scope_boundary(std::string_view name);

// Blocks whose start tag closes an open paragraph (a table too: so the tree is the same whether
// the page around it is read in quirks mode or not).
bool closes_paragraph(std::string_view name);

// Elements an end tag of another element may close on its way (implied end tags).
bool has_implied_end(std::string_view name);

// Blocks whose end tag closes them when they are in scope.
bool is_block_with_end(std::string_view name);

bool is_formatting(std::string_view name);

// Elements that hold the formatting elements open around them apart from what they hold.
bool sets_marker(std::string_view name);

// Elements whose end tag closes one in scope (not past a scope boundary), where an end tag of
// another closes the innermost of its name before a special element.
bool ends_within_scope(std::string_view name);

// A table's own parts: caption, columns, row groups, rows and cells.
bool is_table_part(std::string_view name);

// Where only rows (and white space) may stand: what else stands there is placed before the table.
bool holds_rows_only(std::string_view name);

// Elements a message does not keep that the tree rules still build into the tree (the elements
// the rules name, and those whose content a browser does not draw).
bool shapes_tree(std::string_view name);

// Of those, how a browser draws the content of one left out.
enum class DroppedContent {
    Drawn,        // in its place (a button's label, an object's fallback)
    DrawnAsBlock, // in its place, on lines of its own (a legend)
    NotDrawn,     // not at all (a video's fallback, a closed dialog)
    OptionsOnly,  // its options only (a select, an option group)
};
DroppedContent dropped_content(std::string_view name, bool open_attribute);

// What a browser draws of a form control left out, as marks on its node: a select drawn closed
// shows one option (the last selected, else the first not disabled); one drawn as a list box
// (multiple, or more than one row) shows them all, each on a line of its own.
enum ControlMark : uint8_t {
    kOptionSelected = 1,
    kOptionDisabled = 2,  // an option, or an option group
    kListBox = 4,         // a select
};
uint8_t control_marks(std::string_view name, const std::vector<TagAttribute>& attributes);

// The text a browser draws for an input (a field's value, a button's label), or nothing.
std::string input_label(const std::vector<TagAttribute>& attributes);

// How an element's box is laid out, by its computed display: the one definition of a block by
// which the text view breaks lines.
enum class Display : uint8_t {
    Inline,     // on the line (inline, inline-block, contents...)
    Block,      // lines of its own
    ListItem,   // lines of its own, the first marked
    Table,      // a table or one of its groups: lines of its own
    TableRow,
    TableCell,
};
// As a browser's own style sheet gives it.
Display default_display(std::string_view name);
// Of a display value (one keyword, lower case); nothing for none and values a browser drops.
std::optional<Display> display_of(std::string_view keyword);
// Whether a box of that display begins and ends lines of its own.
inline bool is_block_level(Display display) { return display != Display::Inline && display != Display::TableCell; }

}  // namespace qel::html
