#pragma once
// The stack of open elements of a message's kept HTML, kept by the tree rules a browser follows
// for the elements mail may keep: end tags a browser implies (a paragraph closed by a block, a
// list item by the next item, a cell by the next cell or row, an open link by the next link),
// end tags it ignores (one that names no open element, or one that would close across a
// paragraph, a cell or a table), and the table rules (a row opens its table body, a cell its
// row; what stands where only rows may stand is placed before the table by a browser and ends
// at the next row). Every element it lets in is closed by an end tag it writes, in order, so the
// markup written is balanced and a browser reads it back into the same tree.
//
// Formatting elements are closed where their end tag stands, not carried on into the blocks
// that follow as a browser would: the tree written is the one both the window and the text view
// read. Elements nested deeper than kMaxDepth are left out (their content stays).

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qel::html {

// A table's own parts: caption, columns, row groups, rows and cells.
bool is_table_part(std::string_view name);

class OpenElements {
public:
    static constexpr size_t kMaxDepth = 256;

    // A start tag of an allowed element (lower-case name): writes to `out` the end tags of the
    // elements it closes first, and returns false when the tag is left out (a cell outside a
    // table, a link inside a table whose open link is outside it, nesting too deep). On true the
    // caller writes the start tag, then calls opened() unless the element is void.
    bool start(std::string_view name, std::string& out);
    void opened(std::string_view name);

    // An end tag: writes what it closes (nothing when a browser ignores it). "</br>" reads as
    // "<br>", written here.
    void end(std::string_view name, std::string& out);

    // The end of the input: every open element closed.
    void close_all(std::string& out);

    // Text (not white space) ends an open column group, which holds columns only.
    void text(std::string_view text, std::string& out);

private:
    enum class Mode { Body, Table, TableBody, Row, Cell, Caption, ColumnGroup };
    Mode mode() const;

    void pop(std::string& out);
    void pop_until(std::string_view name, std::string& out);  // through the innermost of that name
    void pop_until_heading(std::string& out);
    void generate_implied_end_tags(std::string& out, std::string_view except = {});
    void close_paragraph(std::string& out);  // a p in button scope
    void clear_to(std::initializer_list<std::string_view> context, std::string& out);

    // Scopes: the innermost element of that name before a boundary.
    bool in_scope(std::string_view name) const;
    bool in_list_item_scope(std::string_view name) const;
    bool in_table_scope(std::string_view name) const;
    bool heading_in_scope() const;

    bool body_start(std::string_view name, std::string& out);
    bool table_start(std::string_view name, std::string& out, Mode mode);
    void body_end(std::string_view name, std::string& out);
    bool table_end(std::string_view name, std::string& out, Mode mode);  // true: read it again

    std::vector<std::string> stack_;
};

}  // namespace qel::html
