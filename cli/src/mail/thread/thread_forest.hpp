#pragma once
// The union-find forest that links messages into threads. Every Message-ID, whether it belongs
// to a message of the input or is only named in a reference, is one node; a message without a
// Message-ID gets an anonymous node of its own that no header can name.
//
// Nodes are small integers so that a hundred thousand messages with their references thread in
// a few hash look-ups each. Root finding walks the parent links in a loop and then points every
// node on the walked path straight at the root, so hostile chains or cycles of references can
// neither recurse nor loop: linking two nodes of one tree is a no-op, so the forest never holds
// a cycle.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::mail {

class ThreadForest {
public:
    using Node = uint32_t;

    // The node of a Message-ID, made (as its own root) when the id is new.
    Node node_for_key(std::string_view key);

    // A fresh node that no key names, for a message without a Message-ID.
    Node add_anonymous_node();

    // The root of the node's tree, compressing the path walked.
    Node find_root(Node node);

    // Joins the trees of two nodes: the root of `a` gets the root of `b` as its parent.
    void link(Node a, Node b);

    size_t size() const { return parent_.size(); }
    void reserve(size_t keys);

private:
    static constexpr uint32_t anonymous = UINT32_MAX;

    std::string_view key_of(Node node) const { return std::string_view(arena_).substr(key_offset_[node], key_length_[node]); }
    void grow_slots();

    // An open-addressing index from key text to node: ids are looked up hundreds of thousands of
    // times per run, and the keys live in one arena instead of one allocation each.
    std::vector<Node> parent_;
    std::vector<size_t> key_offset_;
    std::vector<uint32_t> key_length_;  // `anonymous` for nodes without a key
    std::vector<size_t> key_hash_;
    std::string arena_;
    std::vector<uint32_t> slots_;       // node + 1, or 0 for an empty slot
    size_t keyed_ = 0;
};

// The root of a key's tree; an unseen key is registered as its own root first.
ThreadForest::Node find_thread_root(ThreadForest& forest, std::string_view key);

}  // namespace qel::mail
