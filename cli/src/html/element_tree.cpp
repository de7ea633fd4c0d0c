/*
 * Builds a tree of elements and text in one vector, linked by ids instead of pointers, and turns
 * it into balanced HTML. The building methods add, move and copy nodes; write() then walks a
 * subtree with its own stack of frames and appends to out_, choosing for each node whether its
 * tags, only its content or nothing is written. write_finished() can be called between building
 * steps to write the leading children of the root that hold no open element and give their ids
 * back for reuse. finish() writes what is left and hands over the markup, so it comes last.
 */
#include "html/element_tree.hpp"

#include "html/allow_list.hpp"
#include "html/element_kinds.hpp"

namespace qel::html {

namespace {

// Of the elements without content, those that mean the same wherever they stand in text.
bool stands_in_text(std::string_view name) { return name == "br" || name == "img" || name == "wbr"; }

// A table's cells lie three levels under it.
constexpr size_t kCellDepth = 3;

}  // namespace

bool keeps_content_apart(std::string_view name, bool has_presentation_attribute) {
    // The attribute alone is enough: a plain div is apart as soon as it has one.
    return has_presentation_attribute ||
           is_one_of(name, {"a", "area", "blockquote", "q", "details", "bdo", "bdi", "rp", "style"});
}

// The first node takes id 0, which is kRoot, so the root exists before anything is appended.
ElementTree::ElementTree() { nodes_.emplace_back(); }

// Takes the id freed last, whose node free_subtree has already reset, or else grows nodes_.
// Growing may move every node, so a Node reference taken before this call must not be used after
// it.
ElementTree::Id ElementTree::make() {
    if (!free_.empty()) {
        const Id id = free_.back();
        free_.pop_back();
        return id;
    }
    nodes_.emplace_back();
    return static_cast<Id>(nodes_.size() - 1);
}

ElementTree::Id ElementTree::element(std::string_view name, std::string start_tag, bool apart) {
    const Id id = make();
    Node& node = nodes_[id];
    node.name.assign(name);
    node.data = std::move(start_tag);
    node.apart = apart;
    node.is_void = is_void_element(name);
    // Ids are reused but serials are not, so an id kept from earlier can be told from a new
    // element that now has it.
    node.serial = ++serials_;
    return id;
}

ElementTree::Id ElementTree::dropped_element(std::string_view name, DroppedContent content, uint8_t marks) {
    const Id id = element(name, std::string(), false);
    nodes_[id].dropped = static_cast<uint8_t>(content);
    nodes_[id].marks = marks;
    return id;
}

// A later selected option replaces an earlier one, even if it is disabled: with A, B selected and
// C selected, C is shown. Without a selected one it is the first enabled option, and kNone if
// there is none, in which case no option is written.
ElementTree::Id ElementTree::shown_option(Id select) const {
    Id selected = kNone;
    Id first = kNone;
    auto consider = [&](Id option, bool group_disabled) {
        const uint8_t marks = nodes_[option].marks;
        if (marks & kOptionSelected) selected = option;
        if (first == kNone && !group_disabled && !(marks & kOptionDisabled)) first = option;
    };
    for (Id child = nodes_[select].first; child != kNone; child = nodes_[child].next) {
        if (nodes_[child].name == "option") {
            consider(child, false);
        } else if (nodes_[child].name == "optgroup") {
            // A disabled group only bars its options from being the fallback; a selected option in
            // it still counts.
            const bool disabled = nodes_[child].marks & kOptionDisabled;
            for (Id option = nodes_[child].first; option != kNone; option = nodes_[option].next) {
                if (nodes_[option].name == "option") consider(option, disabled);
            }
        }
    }
    return selected != kNone ? selected : first;
}

// A closed select lets through only the option found beforehand. A list box lets all through and
// puts a break before each but the first, so A, B, C become A<br>B<br>C; the mark on the select's
// node remembers that one was written.
bool ElementTree::enter_option(Id option, const Frame& around) {
    if (around.select == kNone) return true;  // an option group of no select
    Node& select = nodes_[around.select];
    if (!(select.marks & kListBox)) return option == around.shown;
    if (select.marks & kOptionWritten) {
        if (watcher_) watcher_->start_tag("br", "<br>", out_.size());
        if (watcher_) watcher_->end_tag();
        out_ += "<br>";
    }
    select.marks |= kOptionWritten;
    return true;
}

ElementTree::Id ElementTree::clone(Id id) {
    const Id copy = make();
    // Taken after make(), which may have moved the nodes. Children, place and open state are not
    // copied.
    Node& node = nodes_[copy];
    node.name = nodes_[id].name;
    node.data = nodes_[id].data;
    node.apart = nodes_[id].apart;
    node.is_void = nodes_[id].is_void;
    node.dropped = nodes_[id].dropped;
    node.marks = nodes_[id].marks;
    node.serial = ++serials_;
    return copy;
}

void ElementTree::detach(Id id) {
    Node& node = nodes_[id];
    // A node without a parent has no links to mend.
    if (node.parent == kNone) return;
    Node& parent = nodes_[node.parent];
    if (node.prev != kNone) nodes_[node.prev].next = node.next;
    else parent.first = node.next;
    if (node.next != kNone) nodes_[node.next].prev = node.prev;
    else parent.last = node.prev;
    node.parent = node.prev = node.next = kNone;
}

// Detaching first means to.last is read once the child is gone from the list, so a child that is
// already last can be appended again without linking to itself.
void ElementTree::append(Id parent, Id child) {
    detach(child);
    Node& to = nodes_[parent];
    Node& node = nodes_[child];
    node.parent = parent;
    node.prev = to.last;
    if (to.last != kNone) nodes_[to.last].next = child;
    else to.first = child;
    to.last = child;
}

// `before` must have a parent and must not be `child`. Its prev is read after the detach, since
// until then it could be `child` itself.
void ElementTree::insert_before(Id before, Id child) {
    detach(child);
    const Id parent = nodes_[before].parent;
    Node& node = nodes_[child];
    node.parent = parent;
    node.next = before;
    node.prev = nodes_[before].prev;
    if (node.prev != kNone) nodes_[node.prev].next = child;
    else nodes_[parent].first = child;
    nodes_[before].prev = child;
}

// Reuses a text node that already stands there, so adjoining text stays in one node. The reference
// points into nodes_ and holds only until the next node is made.
std::string& ElementTree::text_before(Id before) {
    const Id prev = nodes_[before].prev;
    if (prev != kNone && nodes_[prev].name.empty()) return nodes_[prev].data;
    const Id text = make();
    insert_before(before, text);
    return nodes_[text].data;
}

std::string& ElementTree::text_to_append(Id parent) {
    const Id last = nodes_[parent].last;
    if (last != kNone && nodes_[last].name.empty()) return nodes_[last].data;
    const Id text = make();
    append(parent, text);
    return nodes_[text].data;
}

void ElementTree::append_text(Id parent, std::string_view written) {
    if (!written.empty()) text_to_append(parent).append(written);
}

void ElementTree::move_children(Id from, Id to) {
    while (nodes_[from].first != kNone) append(to, nodes_[from].first);
}

// The caller detaches `top` first, or its old neighbours would keep links to a freed id. The
// explicit stack keeps deep trees from using up the call stack, and children are collected before
// the reset wipes the links to them.
void ElementTree::free_subtree(Id top) {
    std::vector<Id> pending{top};
    while (!pending.empty()) {
        const Id id = pending.back();
        pending.pop_back();
        for (Id child = nodes_[id].first; child != kNone; child = nodes_[child].next) pending.push_back(child);
        nodes_[id] = Node{};
        free_.push_back(id);
    }
}

ElementTree::Id ElementTree::read_elsewhere(Id id, const std::vector<Frame>& frames) const {
    const std::string& name = nodes_[id].name;
    // The elements written around it, innermost first, as a browser reading the markup holds
    // them: `stops` says 1 where that one would be closed, -1 where none further out would be.
    auto around = [&](auto&& stops) {
        // Frames without tags are skipped because a browser never sees those elements in the
        // markup.
        for (size_t i = frames.size(); i-- > 0;) {
            if (!frames[i].tags) continue;
            if (const int found = stops(nodes_[frames[i].id].name)) return found > 0 ? frames[i].id : kNone;
        }
        return kNone;
    };
    auto in_scope = [&around](std::string_view wanted) {
        return around([wanted](const std::string& node) {
            if (node == wanted) return 1;
            return is_scope_boundary(node) ? -1 : 0;
        });
    };
    Id closed = kNone;
    if (is_heading(name)) {
        // Only the innermost written element counts: an h2 directly in an h1 would close it, but
        // with a b between them it would not.
        closed = around([](const std::string& node) { return is_heading(node) ? 1 : -1; });
    } else if (name == "li" || name == "dd" || name == "dt") {
        // Looks outward through ordinary elements and through address, div and p, so an li in a
        // div in an li is caught; any other special element ends the search.
        closed = around([&name](const std::string& node) {
            if (name == "li" ? node == "li" : (node == "dd" || node == "dt")) return 1;
            return is_special(node) && node != "address" && node != "div" && node != "p" ? -1 : 0;
        });
    } else if (name == "a" || name == "nobr") {
        closed = in_scope(name);
    } else if (name == "rp" || name == "rt") {
        // True only for the innermost element. If that one has no implied end, as with ruby
        // itself, nothing would be closed. Otherwise the id returned is that of the ruby, which
        // tells the caller only that the tag would be read elsewhere.
        bool parent = true;
        closed = around([&parent](const std::string& node) {
            if (parent && !has_implied_end(node)) return -1;
            parent = false;
            if (node == "ruby") return 1;
            return is_scope_boundary(node) ? -1 : 0;
        });
    }
    // The count of written paragraphs spares the walk through the frames when no p is open.
    if (closed == kNone && open_paragraphs_ > 0 && closes_paragraph(name)) closed = in_scope("p");
    return closed;
}

// enter() writes the beginning of a node and pushes a frame if it has content to go through; the
// loop below feeds it the children and writes the end tags. Nothing recurses, so depth costs only
// frames.
void ElementTree::write(Id top) {
    std::vector<Frame>& frames = frames_;
    bool after_pre = false;  // the last thing written is a pre's start tag
    auto enter = [&](Id id, const Frame* around) {
        const Node& node = nodes_[id];
        if (around && around->options && node.name != "option" && node.name != "optgroup") return;
        if (around && around->options && node.name == "option" && !enter_option(id, *around)) return;
        if (node.dropped != kWritten) {
            const auto content = static_cast<DroppedContent>(node.dropped);
            if (node.is_void || content == DroppedContent::NotDrawn) return;
            const size_t depth = around ? around->depth : 0;
            const bool flat = around && around->flat;
            // The span takes up a level like any element. In flat content or at the depth limit it
            // is left out and the content goes into an ordinary frame without tags.
            if (content == DroppedContent::DrawnAsBlock && !flat && depth < ElementTree::kMaxDepth) {
                // A span, read where it stands wherever that is, drawn as the block it stands for.
                constexpr std::string_view kBlock = "<span style=\"display:block\">";
                if (watcher_) watcher_->start_tag("span", kBlock, out_.size());
                out_ += kBlock;
                after_pre = false;
                frames.push_back({id, node.first, depth + 1, true, false, false});
                return;
            }
            // No tags are written, so depth stays the same and flatness carries over.
            Frame frame{id, node.first, depth, false, flat, content == DroppedContent::OptionsOnly};
            if (node.name == "select") {
                frame.select = id;
                // Cleared so that the first option written gets no line break before it.
                nodes_[id].marks &= static_cast<uint8_t>(~kOptionWritten);
                if (!(node.marks & kListBox)) frame.shown = shown_option(id);
            } else if (around && around->options) {
                frame.select = around->select;  // an option group
                frame.shown = around->shown;
            }
            frames.push_back(frame);
            return;
        }
        if (node.name.empty()) {
            // Text "\nabc" is written as "\n\nabc", and the browser drops one of the two.
            if (after_pre && !node.data.empty() && node.data[0] == '\n') out_ += '\n';
            if (watcher_) watcher_->text(node.data);
            out_ += node.data;
            after_pre = false;
            return;
        }
        const size_t depth = around ? around->depth : 0;
        bool flat = around && around->flat;
        // With the limit at 256, a table inside 252 levels still fits, since its cells reach 256;
        // inside 253 they would reach 257, so it is written flat.
        if (!flat && (depth + 1 > ElementTree::kMaxDepth ||
                      (node.name == "table" && depth + 1 + kCellDepth > ElementTree::kMaxDepth))) {
            flat = true;
        }
        const Id closed = flat ? kNone : read_elsewhere(id, frames);
        // Links are compared by their whole start tag, not by the address alone.
        if (flat || closed != kNone) {
            // A link inside one to the same place is its content; any other is left out with it.
            const bool same_link = closed != kNone && node.name == "a" && nodes_[closed].data == node.data;
            if (node.apart && !same_link) return;
            if (node.is_void) {
                if (flat && !stands_in_text(node.name)) return;
                if (watcher_) watcher_->start_tag(node.name, node.data, out_.size());
                if (watcher_) watcher_->end_tag();
                out_ += node.data;
                after_pre = false;
                return;
            }
            // A table's rows and cells are nothing outside it: its content is written as text.
            frames.push_back({id, node.first, depth, false, flat || node.name == "table", false});
            return;
        }
        // The watcher is told before the tag is appended, so out_.size() is where the tag begins.
        if (watcher_) watcher_->start_tag(node.name, node.data, out_.size());
        out_ += node.data;
        after_pre = node.name == "pre";
        if (node.is_void) {
            if (watcher_) watcher_->end_tag();
            return;
        }
        // Counted only when the tags are written, matching the decrement at the end tag.
        if (node.name == "p") ++open_paragraphs_;
        frames.push_back({id, node.first, depth + 1, true, false, false});
    };
    frames.clear();
    enter(top, nullptr);
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.child == kNone) {
            if (frame.tags) {
                const Node& node = nodes_[frame.id];
                const std::string_view name = node.dropped == kWritten ? std::string_view(node.name) : "span";
                out_ += "</";
                out_ += name;
                out_ += '>';
                if (watcher_) watcher_->end_tag();
                after_pre = false;
                if (name == "p") --open_paragraphs_;
            }
            frames.pop_back();
            continue;
        }
        const Id child = frame.child;
        // Advanced before enter(), which may push a frame and so move the vector `frame` refers
        // into; `around` is a copy for the same reason.
        frame.child = nodes_[child].next;
        const Frame around = frame;
        enter(child, &around);
    }
}

// If the root holds A, B, C, D and an open element lies in C, then A and B are written and freed,
// while C and D stay. With nothing open, all are written.
void ElementTree::write_finished(const std::vector<Id>& open) {
    // The first child of the root that holds an open element, and all after it, may still change.
    for (Id id : open) {
        while (nodes_[id].parent != kRoot && nodes_[id].parent != kNone) id = nodes_[id].parent;
        if (nodes_[id].parent == kRoot) nodes_[id].holds_open = true;
    }
    // A reference to the root's own link: detach() moves it on to the next child, and nothing in
    // the loop adds nodes that could move it.
    Id& first = nodes_[kRoot].first;
    while (first != kNone && !nodes_[first].holds_open) {
        const Id done = first;
        write(done);
        detach(done);
        free_subtree(done);
    }
    for (Id id = first; id != kNone; id = nodes_[id].next) nodes_[id].holds_open = false;
    // The baseline for worth_writing(): with 100 nodes left here, it answers true once more than
    // 1224 are held.
    written_at_ = nodes_.size() - free_.size();
}

std::string ElementTree::finish() {
    // Appends to what write_finished() already put in out_, so the order of the input is kept.
    for (Id child = nodes_[kRoot].first; child != kNone; child = nodes_[child].next) write(child);
    return std::move(out_);
}

}  // namespace qel::html
