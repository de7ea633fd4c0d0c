#pragma once
// The tree construction of a message's kept HTML, by the rules a browser follows for the
// elements mail may keep and for those it loses that still shape the tree (a button, an object, a
// form, a select...: the scopes they bound, the end tags they keep from closing what is around
// them, the options a select closes; see shapes_tree): the stack of open elements with the end tags a browser implies (a
// paragraph closed by a block, a list item by the next item, a cell by the next cell or row),
// the end tags it ignores (one that names no open element, or one that would close across a
// paragraph, a cell or a table), the table rules (a row opens its table body, a cell its row),
// and the list of active formatting elements: a formatting element (b, i, font, a...) left open
// when a block closes is carried on into the next text (reconstructed, at most three alike), and
// one closed across a block is split around it by the adoption agency algorithm (at most eight
// rounds, three formatting elements cloned each), so `<b><div>A</b>B</div>` keeps "A" bold and
// "B" in the division, and a link open at the end of a paragraph goes on in the next.
//
// What a browser places before a table (text and elements where only rows may stand) is placed
// there in the tree too ("foster parenting").
//
// The tree (element_tree.hpp) is written out as balanced markup that a browser reads back into
// the same tree. Bounds give up formatting, never text: with ElementTree::kMaxDepth elements
// open, an element stands beside the one open last instead of inside it, as a browser's parser
// puts elements at its depth limit (past kMaxOpen open elements it ends that one too, so that the
// stack stays bounded); and formatting elements are carried on (reconstructed, or
// cloned in the adoption agency) only within a budget in proportion to the input: many
// formatting elements left open before a run of short blocks are carried into every one of them,
// which would make the tree grow with the square of the input. Once the budget is spent, the
// list of active formatting elements is given up: what follows is read as plain content of the
// element open, and an end tag of a formatting element as any other end tag.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "html/element_tree.hpp"
#include "html/tokenizer.hpp"

namespace qel::html {

class OpenElements {
public:
    static constexpr size_t kMaxOpen = 2 * ElementTree::kMaxDepth;
    // The bytes of start tags formatting elements carried on may add to the tree: a fixed part,
    // and a part per byte of the input.
    static constexpr size_t kCarryBudget = 1 << 20;
    static constexpr size_t kCarryPerInputByte = 2;

    explicit OpenElements(size_t input_size = 0) : carry_budget_(kCarryBudget + kCarryPerInputByte * input_size) {}

    // A start tag of an allowed element (lower-case name) as the sanitizer writes it, with the
    // attributes the message gives it (which tell formatting elements alike from those that are
    // not); `apart`: keeps_content_apart. An empty `start_tag`: an element the message does not
    // keep that shapes the tree (shapes_tree), built into it and left out when it is written.
    void start(std::string_view name, std::string start_tag, const std::vector<TagAttribute>& attributes, bool apart);

    // An element whose content is text that is no markup: a style sheet, or the text of an xmp or
    // plaintext (written as a pre). `written` is that content as it is to be written.
    void raw_text_element(std::string_view name, std::string_view written);

    // An end tag. "</br>" reads as "<br>".
    void end(std::string_view name);
    // Whether an end tag would close an element open here (and with it an svg or a math left out
    // inside that element).
    bool closes(std::string_view name) const;

    // Text as it stands in the input (for its white space); the string to append it to, written,
    // or nullptr where it is left out. A line feed a browser drops is taken off `text`.
    std::string* text(std::string_view& text);

    // The markup of the tree, every element closed.
    std::string finish();
    void watch(MarkupWatcher* watcher) { tree_.watch(watcher); }

private:
    using Id = ElementTree::Id;
    enum class Mode { Body, Table, TableBody, Row, Cell, Caption, ColumnGroup };
    Mode mode() const;

    const std::string& name_at(size_t i) const { return tree_.name(stack_[i]); }
    const std::string& current() const { return tree_.name(stack_.back()); }

    // Inserting where the current node takes it (written where a browser reads it into the same
    // place); at the depth bound, beside it.
    void insert(Id node, bool push);
    // Appends to `target`, or, where only rows may stand there, before the table.
    void place(Id target, Id node);
    Id last_table() const;
    void insert_new(std::string_view name, std::string_view start_tag, bool apart = false);
    void pop();
    void remove_from_stack(size_t index);
    void pop_until(std::string_view name);  // through the innermost of that name
    void pop_until_heading();
    void generate_implied_end_tags(std::string_view except = {});
    void close_paragraph();  // a p in button scope
    void clear_to(std::initializer_list<std::string_view> context);
    void close_cell();

    // Scopes: the innermost element of that name before a boundary.
    bool in_scope(std::string_view name) const;
    bool in_button_scope(std::string_view name) const;
    bool in_list_item_scope(std::string_view name) const;
    bool in_table_scope(std::string_view name) const;
    bool heading_in_scope() const;

    void start_rules(std::string_view name, std::string&& start_tag, const std::vector<TagAttribute>& attributes,
                     bool apart);
    void body_start(std::string_view name, std::string&& start_tag, const std::vector<TagAttribute>& attributes,
                    bool apart);
    void body_end(std::string_view name);
    bool table_end(std::string_view name, Mode mode);  // true: read it again

    // The list of active formatting elements (adoption_agency.cpp).
    struct Formatting {
        bool marker = false;
        Id node = ElementTree::kNone;
        uint32_t serial = 0;
        std::string name;
        std::string start_tag;
        std::string identity;
        bool apart = false;
    };
    bool open(const Formatting& entry) const;
    size_t listed(Id node) const;  // its index in the list, or npos
    void push_formatting(Id node, const std::vector<TagAttribute>& attributes);
    void insert_marker();
    void clear_to_marker();
    void reconstruct();
    // The adoption agency algorithm for an end tag (or an a or nobr start tag) of a formatting
    // element; false where the end tag is to be read as any other end tag.
    bool adopt(std::string_view subject);
    bool node_in_scope(Id node) const;
    // Takes the cost of a clone (of a start tag of that size) from the budget; false once it is
    // spent, after which the step in hand ends and nothing more is carried on.
    bool charge_clone(size_t start_tag_size);
    void give_up_formatting();  // empties the list of active formatting elements but its markers
    size_t carry_budget_;
    bool carry_spent_ = false;

    // The form a start tag opened until its end tag (the standard's form element pointer): no form
    // opens inside it, even once an end tag of another element has closed it.
    bool form_open() const;
    void set_form(Id node);
    void table_form();
    Id form_ = ElementTree::kNone;
    uint32_t form_serial_ = 0;

    ElementTree tree_;
    std::vector<Id> stack_;
    std::vector<Formatting> formatting_;
    bool skip_newline_ = false;  // right after a pre's start tag
};

}  // namespace qel::html
