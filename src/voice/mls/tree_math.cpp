/*
** Array-based ratchet tree arithmetic (left-balanced binary trees stored in-order).
**
** Invariants: the leaf count is a power of two (MLS trees are always full), so every parent has
** two children inside the array; a node's subtree is the index range of width 2^(level+1) - 1
** centred on it.
*/

#include "voice/mls/tree_math.hpp"

namespace kiln::discordvoice::mls::tree_math {
namespace {

std::uint32_t log2_floor(std::uint32_t x) {
    std::uint32_t k = 0;
    while ((x >> (k + 1)) > 0)
        ++k;
    return k;
}

}  // namespace

std::uint32_t level(NodeIndex node) {
    std::uint32_t k = 0;
    while (k < 31 && ((node >> k) & 1u) == 1u)
        ++k;
    return k;
}

std::uint32_t node_width(std::uint32_t leaf_count) {
    return leaf_count == 0 ? 0 : 2 * (leaf_count - 1) + 1;
}

NodeIndex root(std::uint32_t leaf_count) {
    const std::uint32_t width = node_width(leaf_count);
    return (1u << log2_floor(width)) - 1;
}

NodeIndex left(NodeIndex node) {
    const std::uint32_t k = level(node);
    return node ^ (1u << (k - 1));
}

NodeIndex right(NodeIndex node) {
    const std::uint32_t k = level(node);
    return node ^ (3u << (k - 1));
}

NodeIndex parent(NodeIndex node, std::uint32_t /*leaf_count*/) {
    const std::uint32_t k = level(node);
    const std::uint32_t b = (node >> (k + 1)) & 1u;
    return (node | (1u << k)) ^ (b << (k + 1));
}

NodeIndex sibling(NodeIndex node, std::uint32_t leaf_count) {
    const NodeIndex p = parent(node, leaf_count);
    return node < p ? right(p) : left(p);
}

std::vector<NodeIndex> direct_path(NodeIndex node, std::uint32_t leaf_count) {
    std::vector<NodeIndex> path;
    const NodeIndex top = root(leaf_count);
    while (node != top) {
        node = parent(node, leaf_count);
        path.push_back(node);
    }
    return path;
}

std::vector<NodeIndex> copath(NodeIndex node, std::uint32_t leaf_count) {
    std::vector<NodeIndex> out;
    const NodeIndex top = root(leaf_count);
    while (node != top) {
        out.push_back(sibling(node, leaf_count));
        node = parent(node, leaf_count);
    }
    return out;
}

bool in_subtree(NodeIndex ancestor, NodeIndex descendant) {
    const std::uint32_t k = level(ancestor);
    const std::uint32_t half = (1u << k) - 1;
    return descendant + half >= ancestor && descendant <= ancestor + half && level(descendant) <= k;
}

NodeIndex common_ancestor(NodeIndex a, NodeIndex b) {
    // Climb from the lower node until its subtree holds the other.
    NodeIndex node = level(a) <= level(b) ? a : b;
    const NodeIndex other = node == a ? b : a;
    while (!in_subtree(node, other)) {
        const std::uint32_t k = level(node);
        const std::uint32_t bit = (node >> (k + 1)) & 1u;
        node = (node | (1u << k)) ^ (bit << (k + 1));
    }
    return node;
}

}  // namespace kiln::discordvoice::mls::tree_math
