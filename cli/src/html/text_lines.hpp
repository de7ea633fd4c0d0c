#pragma once
// The text of an HTML body as it is built, one piece at a time, with the layout a reader
// expects: runs of blanks fold into one space, a block begins a new line, a line break ends one,
// at most one blank line comes in a row and none leads, lines carry no blanks at either end;
// preformatted text keeps every blank and line break as written. Links are marked as spans.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/styled_text.hpp"

namespace qel::html {

class TextLines {
public:
    // Text of the document, character references already decoded.
    void text(std::string_view decoded);
    // A block element begins or ends: what follows starts a new line.
    void block_boundary();
    // A line break (<br>): ends the current line, an empty one too.
    void line_break();
    // A blank between two table cells.
    void blank() { space_ = true; }
    // A list item begins: its first text, on a line of its own, is marked with `marker` ("• ",
    // or the item's number in an ordered list, "3. ").
    void list_item(std::string marker = "\u2022 ");

    // Preformatted text (<pre>) begins or ends; a line break right after its start tag is dropped.
    void begin_preformatted();
    void end_preformatted();

    // A link begins; its text is what the document writes until end_links.
    void begin_link(std::string href, std::string url);
    size_t open_links() const { return links_.size(); }
    // Ends every open link, innermost first: its text underlined and its URL after it in
    // brackets, or the URL alone when the text is empty or names the URL itself.
    void end_links();

    std::string& result() { return out_; }
    std::vector<base::StyledSpan>& spans() { return spans_; }

private:
    struct Link {
        std::string href;  // decoded, as the link text would read when it names its target
        std::string url;   // what is shown
        size_t begin;      // where its text begins; kUnset until the first text after it
        size_t first_span; // spans_ before it
    };
    static constexpr size_t kUnset = static_cast<size_t>(-1);

    void put(std::string_view chars);  // visible characters
    void start_line();                 // writes the line breaks owed
    void mark_link_begins();

    std::string out_;
    std::vector<base::StyledSpan> spans_;
    std::vector<Link> links_;
    size_t unset_links_ = 0;
    int breaks_ = 0;            // line breaks owed before the next text
    bool space_ = false;        // a space owed before the next text on this line
    bool line_open_ = false;    // the current line has begun (text, or a no-break space)
    bool line_has_text_ = false;
    bool marker_ = false;       // a list item's mark is owed before the next text
    std::string marker_text_;   // that mark
    int preformatted_ = 0;      // depth of <pre>
    bool skip_newline_ = false; // right after a <pre> start tag
};

}  // namespace qel::html
