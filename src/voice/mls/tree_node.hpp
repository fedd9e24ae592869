#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/leaf_node.hpp"

namespace kiln::discordvoice::mls {

struct ParentNode {
    Bytes encryption_key;
    Bytes parent_hash;
    std::vector<std::uint32_t> unmerged_leaves;  // sorted, increasing

    void encode(Writer& out) const;
    bool decode(Reader& in);
    bool operator==(const ParentNode&) const = default;
};

// A non-blank node of the ratchet tree: Node { node_type; leaf_node | parent_node }.
struct TreeNode {
    std::variant<LeafNode, ParentNode> value;

    const LeafNode* leaf() const { return std::get_if<LeafNode>(&value); }
    const ParentNode* parent() const { return std::get_if<ParentNode>(&value); }
    LeafNode* leaf() { return std::get_if<LeafNode>(&value); }
    ParentNode* parent() { return std::get_if<ParentNode>(&value); }
    const Bytes& encryption_key() const;

    void encode(Writer& out) const;
    bool decode(Reader& in);
    bool operator==(const TreeNode&) const = default;
};

}  // namespace kiln::discordvoice::mls
