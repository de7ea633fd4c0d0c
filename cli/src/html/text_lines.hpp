#pragma once
// The text of an HTML body as it is built, one piece at a time, with the layout a reader
// expects: runs of blanks fold into one space, a block begins a new line, a line break ends one,
// at most one blank line comes in a row and none leads, lines carry no blanks at either end;
// preformatted text keeps every blank and line break as written. Every line of a quotation
// begins with "> " for each level of quoting, so that a reply that quotes the text keeps its
// levels; the lines of a list item are indented under the items that hold it; the cells of a
// table row are parted by " | ". Links are marked as spans.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/styled_text.hpp"
#include "base/terminal_safe.hpp"

namespace qel::html {

class TextLines {
public:
    // Text of the document, character references already decoded.
    void text(std::string_view decoded);
    // A block element begins or ends: what follows starts a new line.
    void block_boundary();
    // A paragraph or heading begins or ends: what follows is set apart by a blank line.
    void paragraph_boundary();
    // A line break (<br>): ends the current line, an empty one too.
    void line_break();
    // A table row begins.
    void row();
    // A table cell begins: its text is parted from the text before it on the same line, or begins
    // a line when the cell before it held more than one.
    void cell();
    // A horizontal rule (<hr>): a line of its own.
    void rule();
    // A quotation (<blockquote>) begins or ends.
    void begin_quote();
    void end_quote();
    // A list item begins: its first text, on a line of its own indented by `indent` columns, is
    // marked with `marker` ("• ", or the item's number in an ordered list, "3. "); its further
    // lines are indented under that text.
    void list_item(std::string marker, size_t indent);
    // The indentation of the lines that follow (when a list ends, that of the item around it).
    void set_indent(size_t columns);

    // Preformatted text (<pre>) begins or ends; a line break right after its start tag is dropped.
    void begin_preformatted();
    void end_preformatted();

    // A link begins; its text is what the document writes until its end.
    void begin_link(std::string href, std::string url);
    size_t open_links() const { return links_.size(); }
    // Ends the innermost open link: its text underlined and its URL after it in brackets, or the
    // URL alone when the text is empty or names the URL itself (`same_url` says whether a text
    // names it, tracking parameters aside), or the text alone when it is the address a mailto:
    // link writes to. Every bidi embedding,
    // override and isolate still open on the line is closed before the URL, so that the URL
    // reads as written.
    void end_link(bool (*same_url)(std::string_view text, std::string_view url));
    // Ends every open link, innermost first.
    void end_links(bool (*same_url)(std::string_view text, std::string_view url));

    // The text once the document has ended.
    std::string& finish();
    std::vector<base::StyledSpan>& spans() { return spans_; }

    // Quotation levels beyond this many are shown as this many, indentation beyond
    // kMaxIndent columns as kMaxIndent: a hostile message cannot make every line long.
    static constexpr size_t kMaxQuoteLevels = 16;
    static constexpr size_t kMaxIndent = 32;

private:
    struct Link {
        std::string href;  // decoded, as the link text would read when it names its target
        std::string url;   // what is shown
        size_t begin;      // where its text begins; kUnset until the first text after it
        size_t first_span; // spans_ before it
    };
    static constexpr size_t kUnset = static_cast<size_t>(-1);

    void put(std::string_view chars);  // visible characters
    void truncate(size_t size);        // out_ cut back to `size`
    void close_line_bidi();            // closes the bidi controls the current line leaves open
    void start_line();                 // writes the line breaks owed and the new line's prefix
    void drop_bare_prefix();           // a line that holds only its prefix loses its blanks
    void mark_link_begins();
    size_t shown_quotes() const { return quotes_ < kMaxQuoteLevels ? quotes_ : kMaxQuoteLevels; }

    std::string out_;
    std::vector<base::StyledSpan> spans_;
    std::vector<Link> links_;
    size_t unset_links_ = 0;
    int breaks_ = 0;            // line breaks owed before the next text
    int line_breaks_ = 0;       // line breaks written before the current line
    bool space_ = false;        // a space owed before the next text on this line
    bool separator_ = false;    // a cell separator owed before the next text on this line
    bool in_cell_ = false;      // a cell of the current row has begun
    size_t cell_text_ = kUnset; // where the current cell's first text begins
    bool line_open_ = false;    // the current line has begun (text, or a no-break space)
    bool line_has_text_ = false;
    bool prefix_owed_ = true;   // the current line's quote marks and indentation are not written yet
    size_t line_start_ = 0;     // where the current line begins in out_
    size_t text_end_ = 0;       // where the last text written ends; 0 before any
    size_t line_quotes_ = 0;    // quote levels of the last line written
    bool marker_ = false;       // a list item's mark is owed before the next text
    std::string marker_text_;   // that mark
    size_t marker_indent_ = 0;  // and the columns before it
    size_t quotes_ = 0;         // open quotations
    size_t indent_ = 0;         // columns of indentation of lines that are not an item's first
    int preformatted_ = 0;      // depth of <pre>
    bool skip_newline_ = false; // right after a <pre> start tag
    base::OpenBidiControls line_bidi_;  // the bidi controls the current line leaves open ...
    size_t bidi_read_ = kUnset;         // ... up to here (kUnset: read again from the line's start)
};

}  // namespace qel::html
