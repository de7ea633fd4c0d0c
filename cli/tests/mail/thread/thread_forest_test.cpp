#include "mail/thread/thread_forest.hpp"

#include <gtest/gtest.h>

namespace m = qel::mail;

TEST(ThreadForest, KeysNodesAndRoots) {
    m::ThreadForest forest;  // no reserve: the index grows as keys arrive
    std::vector<m::ThreadForest::Node> nodes;
    for (int i = 0; i < 10000; ++i) nodes.push_back(forest.node_for_key("id" + std::to_string(i)));
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(forest.node_for_key("id" + std::to_string(i)), nodes[i]);
    EXPECT_EQ(forest.size(), 10000u);

    // An unseen key becomes its own root; anonymous nodes are never found by a key, not even "".
    auto fresh = m::find_thread_root(forest, "new");
    EXPECT_EQ(forest.find_root(fresh), fresh);
    auto anonymous = forest.add_anonymous_node();
    EXPECT_NE(forest.node_for_key(""), anonymous);

    // Linking a chain and closing it into a loop still ends with one root for all.
    for (int i = 1; i < 10000; ++i) forest.link(nodes[i], nodes[i - 1]);
    forest.link(nodes[0], nodes[9999]);
    forest.link(nodes[5], nodes[5]);
    auto root = forest.find_root(nodes[9999]);
    for (auto node : nodes) EXPECT_EQ(forest.find_root(node), root);
    EXPECT_NE(forest.find_root(fresh), root);
    EXPECT_EQ(m::find_thread_root(forest, "id123"), root);
}
