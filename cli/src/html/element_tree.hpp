#pragma once
// The tree of a message's kept HTML as the tree rules build it (open_elements.hpp), and its
// markup. Nodes are elements (with their start tag as the sanitizer writes it) and text (already
// written so that none of it reads as markup); the tree rules append, move and clone them, as a
// browser's tree builder does, so an element's end tag is only known once its content is.
//
// The markup written is balanced and a browser reads it back into this tree, which a few trees
// the rules can build would not be, so they are written otherwise:
// - nothing deeper than kMaxDepth (and no table whose cells would be): what lies deeper is
//   written as its text, line breaks and images, and an element whose content the page may hide,
//   quote or link (see `keeps_content_apart`) is left out with its content;
// - an element whose start tag a browser would read into another place, with the elements
//   written around it open, is written as its content (left out with it where the page may hide,
//   quote or link it): a heading inside a heading (misnested formatting moves one there), and
//   what stands before a table where a list item, a link, a paragraph... is open around the
//   table (a browser reading the table closes none of them), and a table inside a paragraph
//   (an object, a button or a select between them keeps the paragraph open), written as its
//   text, line breaks and images;
// - an element a message does not keep (a button, an object, a select...: see shapes_tree) is
//   built into the tree as a browser builds it and written as the content a browser draws of it
//   (a select drawn closed: its option shown; a list box: its options on lines of their own; a
//   legend: its content as a block, in a span that a browser reads where it stands);
// - the line feed a browser drops right after "<pre>" is written twice where the text begins
//   with one.
// Parts of the tree the rules can no longer reach (the closed elements before the first open
// one) are written out and given back as the input is read, so a long message of closed
// elements holds only its markup.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/element_kinds.hpp"

namespace qel::html {

// Told of the markup as it is written, in order: the sanitizer judges the page's links by it.
class MarkupWatcher {
public:
    virtual ~MarkupWatcher() = default;
    // An element written with its tags; its start tag `tag` begins at `at` in the markup.
    virtual void start_tag(std::string_view name, std::string_view tag, size_t at) = 0;
    virtual void end_tag() = 0;  // of the element told last and not yet ended
    virtual void text(std::string_view written) = 0;
};

class ElementTree {
public:
    using Id = uint32_t;
    static constexpr Id kNone = UINT32_MAX;
    static constexpr Id kRoot = 0;
    static constexpr size_t kMaxDepth = 256;

    ElementTree();

    // A new element, not yet in the tree. `name` is the element's name (lower case), `start_tag`
    // its start tag as written; `apart`: see keeps_content_apart.
    Id element(std::string_view name, std::string start_tag, bool apart);
    // A new element a message does not keep: in the tree for its rules, written as its content
    // (`marks`: control_marks, what of a form control's content is drawn).
    Id dropped_element(std::string_view name, DroppedContent content, uint8_t marks = 0);
    // An element made for the same tag as `id` (a formatting element carried on).
    Id clone(Id id);

    // Appends `child` (taken out of its place first, if it has one) as the last child of `parent`.
    void append(Id parent, Id child);
    // Places `child` (taken out of its place first) right before `before`.
    void insert_before(Id before, Id child);
    std::string& text_before(Id before);  // text right before `before`, to append to
    // Text as the sanitizer writes it, appended to `parent` (joined to a text child that ends it).
    void append_text(Id parent, std::string_view written);
    std::string& text_to_append(Id parent);  // the same, for a writer that writes in place
    // Moves every child of `from` to the end of `to`.
    void move_children(Id from, Id to);

    const std::string& name(Id id) const { return nodes_[id].name; }
    const std::string& start_tag(Id id) const { return nodes_[id].data; }
    bool apart(Id id) const { return nodes_[id].apart; }
    bool is_void(Id id) const { return nodes_[id].is_void; }
    bool is_dropped(Id id) const { return nodes_[id].dropped != kWritten; }
    // Tells elements apart from those once held under the same id (given back when written out).
    uint32_t serial(Id id) const { return nodes_[id].serial; }
    // Whether the tree rules hold it open (on their stack).
    bool is_open(Id id) const { return nodes_[id].open; }
    void set_open(Id id, bool open) { nodes_[id].open = open; }
    Id parent(Id id) const { return nodes_[id].parent; }
    // Whether enough of the tree is held to write out what is finished (kept cheap over a run
    // of many small elements).
    bool worth_writing() const { return nodes_.size() - free_.size() > 2 * written_at_ + 1024; }
    // Writes out the children of the root before the first that holds one of the `open` elements.
    void write_finished(const std::vector<Id>& open);
    // Writes out everything: the markup of the whole tree.
    std::string finish();
    void watch(MarkupWatcher* watcher) { watcher_ = watcher; }

private:
    static constexpr uint8_t kWritten = 0xff;  // else the DroppedContent of one left out
    struct Node {
        std::string name;  // empty for text
        std::string data;  // the start tag, or the text
        Id parent = kNone, first = kNone, last = kNone, prev = kNone, next = kNone;
        uint32_t serial = 0;
        bool apart = false;
        bool is_void = false;
        bool open = false;
        uint8_t dropped = kWritten;
        uint8_t marks = 0;  // control_marks, and kOptionWritten while it is written
        bool holds_open = false;  // while the finished part is written out
    };

    // How a node's content is written: inside its tags, or (past the depth bound, or where a
    // browser would read its tags into another place) without them.
    struct Frame {
        Id id;
        Id child;      // written next
        size_t depth;  // of the element written last around the content
        bool tags;     // its end tag is written
        bool flat;     // text, line breaks and images only
        bool options;  // of its children, its options only (a select left out)
        Id select = kNone;  // that select
        Id shown = kNone;   // of its options, the one shown (kNone: all, for a list box; or none)
    };
    static constexpr uint8_t kOptionWritten = 0x80;  // a list box: an option of it is written
    // The option a select drawn closed shows: the last selected, else the first not disabled.
    Id shown_option(Id select) const;
    // Whether the option is written, in the select written around it; a list box's are parted by
    // line breaks.
    bool enter_option(Id option, const Frame& around);
    // The element written around it that a browser reading its start tag there would close first
    // (so the markup would not read back as this tree), or kNone.
    Id read_elsewhere(Id id, const std::vector<Frame>& frames) const;

    Id make();
    void detach(Id id);
    void free_subtree(Id id);
    void write(Id id);

    std::vector<Node> nodes_;
    std::vector<Id> free_;
    std::string out_;
    std::vector<Frame> frames_;
    size_t open_paragraphs_ = 0;  // p elements written around what is written now
    size_t written_at_ = 0;
    uint32_t serials_ = 0;  // nodes held after the last write_finished
    MarkupWatcher* watcher_ = nullptr;
};

// Whether the content of an element is shown only as the element shows it: a link, a quotation,
// what a style, a class, an id, the hidden attribute or a direction may hide or turn around,
// a style sheet, collapsed details, ruby parentheses. Such an element is never written as its
// content alone.
bool keeps_content_apart(std::string_view name, bool has_presentation_attribute);

}  // namespace qel::html
