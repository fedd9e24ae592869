#include "voice/mls/tree_node.hpp"

namespace kiln::discordvoice::mls {
namespace {

constexpr std::uint8_t kNodeLeaf = 1;
constexpr std::uint8_t kNodeParent = 2;

}  // namespace

void ParentNode::encode(Writer& out) const {
    out.opaque(encryption_key);
    out.opaque(parent_hash);
    Writer leaves;
    for (std::uint32_t leaf : unmerged_leaves)
        leaves.u32(leaf);
    out.vector(leaves);
}

bool ParentNode::decode(Reader& in) {
    Reader leaves(ByteView{});
    if (!in.opaque(encryption_key) || !in.opaque(parent_hash) || !in.vector(leaves))
        return false;
    unmerged_leaves.clear();
    while (!leaves.empty()) {
        std::uint32_t leaf = 0;
        if (!leaves.u32(leaf))
            return in.fail();
        // Strictly increasing.
        if (!unmerged_leaves.empty() && leaf <= unmerged_leaves.back())
            return in.fail();
        unmerged_leaves.push_back(leaf);
    }
    return true;
}

const Bytes& TreeNode::encryption_key() const {
    if (const auto* leaf_node = leaf())
        return leaf_node->encryption_key;
    return std::get<ParentNode>(value).encryption_key;
}

void TreeNode::encode(Writer& out) const {
    if (const auto* leaf_node = leaf()) {
        out.u8(kNodeLeaf);
        leaf_node->encode(out);
    } else {
        out.u8(kNodeParent);
        std::get<ParentNode>(value).encode(out);
    }
}

bool TreeNode::decode(Reader& in) {
    std::uint8_t type = 0;
    if (!in.u8(type))
        return false;
    if (type == kNodeLeaf) {
        LeafNode leaf_node;
        if (!leaf_node.decode(in))
            return false;
        value = std::move(leaf_node);
        return true;
    }
    if (type == kNodeParent) {
        ParentNode parent_node;
        if (!parent_node.decode(in))
            return false;
        value = std::move(parent_node);
        return true;
    }
    return in.fail();
}

}  // namespace kiln::discordvoice::mls
