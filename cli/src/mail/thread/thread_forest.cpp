/*
 * Keeps a union-find forest in parallel arrays indexed by node, beside an open-addressing index
 * from key text to node. A key lookup probes linearly from its hash and, on a miss, appends a node
 * that is its own parent and copies the key into the arena. Linking joins roots, and each root
 * search shortens the path it walked.
 */
#include "mail/thread/thread_forest.hpp"

#include <algorithm>

namespace qel::mail {

void ThreadForest::reserve(size_t keys) {
    parent_.reserve(keys);
    key_offset_.reserve(keys);
    key_length_.reserve(keys);
    key_hash_.reserve(keys);
    // The slot count stays a power of two so that a mask can pick the slot.
    size_t slots = 16;
    while (slots < keys * 2) slots *= 2;
    if (slots > slots_.size()) {
        slots_.assign(slots, 0);
        for (Node node = 0; node < parent_.size(); ++node) {
            if (key_length_[node] == anonymous) continue;
            size_t slot = key_hash_[node] & (slots_.size() - 1);
            while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
            slots_[slot] = node + 1;
        }
    }
}

void ThreadForest::grow_slots() { reserve(std::max<size_t>(keyed_ + 1, slots_.size())); }

ThreadForest::Node ThreadForest::node_for_key(std::string_view key) {
    // With 16 slots, the ninth key gives 18 > 16 and doubles the index. This comes before the mask
    // is taken, and the free slots it guarantees end the probe loop.
    if ((keyed_ + 1) * 2 > slots_.size()) grow_slots();
    size_t hash = std::hash<std::string_view>{}(key);
    size_t mask = slots_.size() - 1;
    size_t slot = hash & mask;
    while (slots_[slot] != 0) {
        Node node = slots_[slot] - 1;
        if (key_hash_[node] == hash && key_of(node) == key) return node;
        slot = (slot + 1) & mask;
    }
    Node node = add_anonymous_node();
    key_offset_[node] = arena_.size();
    key_length_[node] = static_cast<uint32_t>(key.size());
    key_hash_[node] = hash;
    arena_.append(key);
    slots_[slot] = node + 1;
    ++keyed_;
    return node;
}

ThreadForest::Node ThreadForest::add_anonymous_node() {
    Node node = static_cast<Node>(parent_.size());
    parent_.push_back(node);
    key_offset_.push_back(0);
    key_length_.push_back(anonymous);
    key_hash_.push_back(0);
    return node;
}

ThreadForest::Node ThreadForest::find_root(Node node) {
    Node root = node;
    while (parent_[root] != root) root = parent_[root];
    // Ends at once for a root or its direct child, whose parent is already the root.
    while (parent_[node] != root) {
        Node next = parent_[node];
        parent_[node] = root;
        node = next;
    }
    return root;
}

void ThreadForest::link(Node a, Node b) {
    Node root_a = find_root(a);
    Node root_b = find_root(b);
    if (root_a != root_b) parent_[root_a] = root_b;
}

ThreadForest::Node find_thread_root(ThreadForest& forest, std::string_view key) {
    return forest.find_root(forest.node_for_key(key));
}

}  // namespace qel::mail
