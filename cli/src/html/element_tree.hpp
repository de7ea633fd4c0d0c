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
// - a heading inside a heading (misnested formatting moves one there) is written as its content;
// - the line feed a browser drops right after "<pre>" is written twice where the text begins
//   with one.
// Parts of the tree the rules can no longer reach (the closed elements before the first open
// one) are written out and given back as the input is read, so a long message of closed
// elements holds only its markup.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::html {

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
    // An element made for the same tag as `id` (a formatting element carried on).
    Id clone(Id id);

    // Appends `child` (taken out of its place first, if it has one) as the last child of `parent`.
    void append(Id parent, Id child);
    // Text as the sanitizer writes it, appended to `parent` (joined to a text child that ends it).
    void append_text(Id parent, std::string_view written);
    std::string& text_to_append(Id parent);  // the same, for a writer that writes in place
    // Moves every child of `from` to the end of `to`.
    void move_children(Id from, Id to);

    const std::string& name(Id id) const { return nodes_[id].name; }
    const std::string& start_tag(Id id) const { return nodes_[id].data; }
    bool apart(Id id) const { return nodes_[id].apart; }
    bool is_void(Id id) const { return nodes_[id].is_void; }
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

private:
    struct Node {
        std::string name;  // empty for text
        std::string data;  // the start tag, or the text
        Id parent = kNone, first = kNone, last = kNone, prev = kNone, next = kNone;
        uint32_t serial = 0;
        bool apart = false;
        bool is_void = false;
        bool open = false;
        bool holds_open = false;  // while the finished part is written out
    };

    Id make();
    void detach(Id id);
    void free_subtree(Id id);
    void write(Id id);

    std::vector<Node> nodes_;
    std::vector<Id> free_;
    std::string out_;
    size_t written_at_ = 0;
    uint32_t serials_ = 0;  // nodes held after the last write_finished
};

inline bool is_heading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Whether the content of an element is shown only as the element shows it: a link, a quotation,
// what a style, a class, an id, the hidden attribute or a direction may hide or turn around,
// a style sheet, collapsed details, ruby parentheses. Such an element is never written as its
// content alone.
bool keeps_content_apart(std::string_view name, bool has_presentation_attribute);

}  // namespace qel::html
