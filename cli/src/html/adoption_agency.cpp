// The list of active formatting elements and the adoption agency algorithm, step by step as
// the HTML standard's tree construction gives them.

#include <algorithm>

#include "html/allow_list.hpp"
#include "html/char_refs.hpp"
#include "html/element_kinds.hpp"
#include "html/open_elements.hpp"

namespace qel::html {

namespace {

// Of three formatting elements alike, the list keeps the last three.
constexpr int kAlike = 3;
// The adoption agency's rounds, and the formatting elements each clones between the element it
// closes and the block after it.
constexpr int kOuterRounds = 8;
constexpr int kInnerClones = 3;

}  // namespace

// A node id alone does not identify an element here: the serial stored with the entry must still
// match the node's. An entry with another serial is stale and counts as not open.
bool OpenElements::open(const Formatting& entry) const {
    return !entry.marker && tree_.serial(entry.node) == entry.serial && tree_.is_open(entry.node);
}

// Searches from the latest entry back and gives npos when the node is not listed. The index holds
// until the list is next changed.
size_t OpenElements::listed(Id node) const {
    const uint32_t serial = tree_.serial(node);
    for (size_t i = formatting_.size(); i-- > 0;) {
        if (!formatting_[i].marker && formatting_[i].node == node && formatting_[i].serial == serial) return i;
    }
    return std::string::npos;
}

namespace {

// What tells a formatting element from others: its attributes as the message gives them (values
// decoded), in any order.
std::string identity_of(const std::vector<TagAttribute>& attributes) {
    std::string identity;
    auto append = [&identity](const TagAttribute& attribute) {
        (identity += attribute.name) += '=';
        // An attribute without a value adds the same text as one with an empty value, so the two
        // compare as alike.
        if (!attribute.value) {
        } else if (attribute.value->find('&') == std::string_view::npos) {
            identity += *attribute.value;
        } else {
            identity += decode_html_entities(*attribute.value, RefContext::Attribute);
        }
        // The NUL marks where one attribute ends, so a value cannot run into the next name.
        identity += '\0';
    };
    if (attributes.size() == 1) append(attributes[0]);
    if (attributes.size() <= 1) return identity;
    std::vector<const TagAttribute*> sorted;
    sorted.reserve(attributes.size());
    for (const TagAttribute& attribute : attributes) sorted.push_back(&attribute);
    // Sorting by name makes `<font size=2 color=red>` and `<font color=red size=2>` give the same
    // identity. Pointers are sorted to spare copying the attributes.
    std::sort(sorted.begin(), sorted.end(), [](const TagAttribute* a, const TagAttribute* b) { return a->name < b->name; });
    for (const TagAttribute* attribute : sorted) append(*attribute);
    return identity;
}

}  // namespace

void OpenElements::push_formatting(Id node, const std::vector<TagAttribute>& attributes) {
    // Once the clone budget is spent nothing more is listed, so there is nothing left to recreate
    // later.
    if (carry_spent_) return;
    const std::string identity = identity_of(attributes);
    const std::string& name = tree_.name(node);
    int alike = 0;
    size_t earliest = std::string::npos;
    for (size_t i = formatting_.size(); i-- > 0 && !formatting_[i].marker;) {
        if (formatting_[i].name == name && formatting_[i].identity == identity) {
            ++alike;
            // The scan runs backwards, so the last assignment leaves the lowest index. With alike
            // entries at 0, 2 and 5 the one at 0 is erased, and the new entry makes three again.
            // Entries before a marker are not counted.
            earliest = i;
        }
    }
    if (alike >= kAlike) formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(earliest));
    formatting_.push_back({false, node, tree_.serial(node), name, tree_.start_tag(node), identity, tree_.apart(node)});
}

void OpenElements::insert_marker() {
    Formatting marker;
    marker.marker = true;
    formatting_.push_back(std::move(marker));
}

// Removes entries up to and including the latest marker; without a marker the whole list is
// emptied.
void OpenElements::clear_to_marker() {
    while (!formatting_.empty()) {
        const bool marker = formatting_.back().marker;
        formatting_.pop_back();
        if (marker) return;
    }
}

void OpenElements::give_up_formatting() {
    // Markers stay, so that a later `clear_to_marker` still finds the one it belongs to.
    std::erase_if(formatting_, [](const Formatting& entry) { return !entry.marker; });
}

void OpenElements::reconstruct() {
    if (formatting_.empty() || formatting_.back().marker || open(formatting_.back())) return;
    // Steps back to the start of the closed entries at the end of the list. With b open and i and
    // u closed, it stops at i; the loop below then recreates i first and u after it, in list
    // order.
    size_t i = formatting_.size() - 1;
    while (i > 0 && !formatting_[i - 1].marker && !open(formatting_[i - 1])) --i;
    for (; i < formatting_.size(); ++i) {
        Formatting& entry = formatting_[i];
        // Charged before the element is made. Giving up erases entries, `entry` among them, so the
        // function has to return at once.
        if (!charge_clone(entry.start_tag.size())) {
            give_up_formatting();
            return;
        }
        const Id node = tree_.element(entry.name, entry.start_tag, entry.apart);
        insert(node, true);
        // The entry now stands for the new element, so the next call finds it open and does not
        // recreate it.
        entry.node = node;
        entry.serial = tree_.serial(node);
    }
}

bool OpenElements::charge_clone(size_t start_tag_size) {
    // What a node costs besides its start tag: its end tag and its place in the tree.
    const size_t cost = start_tag_size + 16;
    // With 20 left, a 10-byte start tag costs 26: the budget counts as spent and drops to 0, the
    // `min` keeping the unsigned value from wrapping. A cost equal to the budget still passes, but
    // the next one, at least 16, does not.
    if (cost > carry_budget_) carry_spent_ = true;
    carry_budget_ -= std::min(cost, carry_budget_);
    return !carry_spent_;
}

bool OpenElements::node_in_scope(Id node) const {
    for (size_t i = stack_.size(); i-- > 0;) {
        // The node is compared before the boundary test, so an element that is itself a scope
        // boundary is found in scope.
        if (stack_[i] == node) return true;
        if (is_scope_boundary(name_at(i))) return false;
    }
    return false;
}

// Handles the end tag of a formatting element. False means that no such element is listed and the
// caller must treat the tag as an ordinary end tag; true means that it has been dealt with, even
// if it was ignored.
bool OpenElements::adopt(std::string_view subject) {
    if (!stack_.empty() && current() == subject && listed(stack_.back()) == std::string::npos) {
        pop();
        return true;
    }
    if (carry_spent_) give_up_formatting();
    // A round that finds a block leaves a clone of the element listed and open, which the next
    // round looks at. For `<b><p>x</b>` the first round gives `<b></b><p><b>x</b></p>`; the second
    // finds the inner b with no block after it, pops it and returns.
    for (int round = 0; round < kOuterRounds && !carry_spent_; ++round) {
        size_t entry = std::string::npos;
        for (size_t i = formatting_.size(); i-- > 0 && !formatting_[i].marker;) {
            if (formatting_[i].name == subject) {
                entry = i;
                break;
            }
        }
        if (entry == std::string::npos) return false;  // read as any other end tag
        if (!open(formatting_[entry])) {
            formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(entry));
            return true;
        }
        const Id element = formatting_[entry].node;
        if (!node_in_scope(element)) return true;  // ignored
        // The search needs no lower bound, because `node_in_scope` has just found the element on
        // the stack.
        size_t at = stack_.size();
        while (stack_[--at] != element) {
        }
        size_t block_at = at + 1;
        while (block_at < stack_.size() && !is_special(name_at(block_at))) ++block_at;
        // With no special element above it, closing is plain: pop down to and including the
        // element, then drop its entry.
        if (block_at == stack_.size()) {
            while (stack_.size() > at) pop();
            formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(entry));
            return true;
        }
        const Id block = stack_[block_at];
        const Id common = at > 0 ? stack_[at - 1] : ElementTree::kRoot;
        // Where the element's clone goes in the list: the slot before `bookmark`.
        size_t bookmark = entry + 1;
        Id last = block;
        size_t node_at = block_at;
        for (int inner = 1;; ++inner) {
            // Walks from the block towards the element. Removing the stack slot at `node_at`
            // shifts just the slots above it, so stepping down stays correct.
            --node_at;
            const Id node = stack_[node_at];
            if (node == element) break;
            size_t listed_at = listed(node);
            if (inner > kInnerClones && listed_at != std::string::npos) {
                formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(listed_at));
                // Erasing an entry before the bookmark moves the slots after it down by one, and
                // the bookmark must follow.
                if (listed_at < bookmark) --bookmark;
                listed_at = std::string::npos;
            }
            if (listed_at == std::string::npos) {
                remove_from_stack(node_at);
                continue;
            }
            // The result is not used: a round under way is finished so that tree, stack and list
            // agree, and the loop condition prevents another one.
            charge_clone(tree_.start_tag(node).size());
            const Id copy = tree_.clone(node);
            formatting_[listed_at].node = copy;
            formatting_[listed_at].serial = tree_.serial(copy);
            tree_.set_open(node, false);
            stack_[node_at] = copy;
            tree_.set_open(copy, true);
            // After the first clone, the one nearest the block, the element's own clone belongs
            // right behind it in the list.
            if (last == block) bookmark = listed_at + 1;
            tree_.append(copy, last);
            last = copy;
        }
        place(common, last);
        charge_clone(tree_.start_tag(element).size());
        const Id copy = tree_.clone(element);
        // The children are moved before the clone is appended; the other way round the clone would
        // be among the children moved into itself.
        tree_.move_children(block, copy);
        tree_.append(block, copy);
        // Looked up again, as erasures in the inner loop may have shifted `entry`.
        const size_t old = listed(element);
        Formatting moved = std::move(formatting_[old]);
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(old));
        // With the list x, b, i and b being closed, cloning i sets the bookmark to 3. Taking b out
        // of slot 1 makes it 2, and the list ends as x, i, b, both now clones.
        if (old < bookmark) --bookmark;
        moved.node = copy;
        moved.serial = tree_.serial(copy);
        formatting_.insert(formatting_.begin() + static_cast<std::ptrdiff_t>(bookmark), std::move(moved));
        // The element leaves the stack; its clone stands right under the block.
        for (size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i] == element) {
                remove_from_stack(i);
                break;
            }
        }
        for (size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i] == block) {
                stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(i + 1), copy);
                tree_.set_open(copy, true);
                break;
            }
        }
    }
    return true;
}

}  // namespace qel::html
