#pragma once

#include <cstdint>
#include <vector>

namespace kiln::discordvoice::mls {

// Array-based tree arithmetic over node indices: leaves at even indices (leaf L at 2L), parents
// at odd ones, for a full tree of `leaf_count` leaves (a power of two). Callers keep indices in
// range; functions that have no answer (left of a leaf, parent of the root) say so in their
// contracts below.
namespace tree_math {

using NodeIndex = std::uint32_t;
using LeafIndex = std::uint32_t;

inline NodeIndex node_of_leaf(LeafIndex leaf) {
    return leaf * 2;
}
inline LeafIndex leaf_of_node(NodeIndex node) {
    return node / 2;
}
inline bool is_leaf(NodeIndex node) {
    return node % 2 == 0;
}

// The number of trailing one bits: 0 for leaves.
std::uint32_t level(NodeIndex node);
// 2 * (leaves - 1) + 1, or 0 for no leaves.
std::uint32_t node_width(std::uint32_t leaf_count);
NodeIndex root(std::uint32_t leaf_count);
// Children of a parent node (level > 0).
NodeIndex left(NodeIndex node);
NodeIndex right(NodeIndex node);
// Parent and sibling of a node other than the root.
NodeIndex parent(NodeIndex node, std::uint32_t leaf_count);
NodeIndex sibling(NodeIndex node, std::uint32_t leaf_count);
// Ancestors from the parent up to and including the root; empty for the root.
std::vector<NodeIndex> direct_path(NodeIndex node, std::uint32_t leaf_count);
// Siblings of the node and of each ancestor below the root.
std::vector<NodeIndex> copath(NodeIndex node, std::uint32_t leaf_count);
// Whether `descendant` is in the subtree under `ancestor` (a node is its own descendant).
bool in_subtree(NodeIndex ancestor, NodeIndex descendant);
// The lowest node whose subtree holds both nodes.
NodeIndex common_ancestor(NodeIndex a, NodeIndex b);

}  // namespace tree_math
}  // namespace kiln::discordvoice::mls
