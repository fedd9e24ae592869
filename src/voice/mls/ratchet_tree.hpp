#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "voice/mls/bytes.hpp"
#include "voice/mls/extension.hpp"
#include "voice/mls/leaf_node.hpp"
#include "voice/mls/tree_math.hpp"
#include "voice/mls/tree_node.hpp"

namespace kiln::discordvoice::mls {

using tree_math::LeafIndex;
using tree_math::NodeIndex;

// The public state of a group's ratchet tree: an array of optional nodes, full (its leaf count a
// power of two), with leaves at even and parents at odd indices.
class RatchetTree {
  public:
    RatchetTree() = default;
    // A tree holding one leaf.
    explicit RatchetTree(LeafNode first_leaf);

    // The ratchet_tree extension: optional<Node> ratchet_tree<V>. Decoding refuses an empty tree,
    // a blank last node, a node of the wrong kind for its position, and more than 2^16 nodes.
    Bytes encode() const;
    bool decode(ByteView data);

    std::uint32_t leaf_count() const noexcept { return leaf_count_; }
    std::uint32_t node_count() const noexcept { return static_cast<std::uint32_t>(nodes_.size()); }
    bool blank(NodeIndex node) const { return !nodes_.at(node).has_value(); }
    const TreeNode* node(NodeIndex node) const;
    const LeafNode* leaf(LeafIndex leaf) const;
    const ParentNode* parent_node(NodeIndex node) const;
    // Leaf indices of the non-blank leaves, in order.
    std::vector<LeafIndex> occupied_leaves() const;

    // Add: the leftmost blank leaf, or a new one after extending the tree; the leaf is recorded
    // as unmerged at every non-blank ancestor. Returns the leaf index.
    LeafIndex add_leaf(LeafNode leaf);
    // Update: replaces a leaf and blanks its direct path.
    void update_leaf(LeafIndex leaf, LeafNode leaf_node);
    // Remove: blanks the leaf and its direct path, then truncates the right side.
    void remove_leaf(LeafIndex leaf);
    void set_leaf(LeafIndex leaf, LeafNode leaf_node);
    void set_parent(NodeIndex node, ParentNode parent_node);
    void blank_direct_path(LeafIndex leaf);

    // Resolution of a node; leaves in `excluded` (new members of a commit) are left out.
    std::vector<NodeIndex> resolution(NodeIndex node,
                                      const std::vector<LeafIndex>& excluded = {}) const;

    // One step of a filtered direct path: the node and its child off the leaf's path.
    struct PathStep {
        NodeIndex node;
        NodeIndex copath_child;
    };
    std::vector<PathStep> filtered_direct_path(LeafIndex leaf) const;

    // Tree hash of the root, of one node, and of every node (by node index).
    Bytes tree_hash() const;
    Bytes tree_hash(NodeIndex node) const;
    std::vector<Bytes> tree_hashes() const;

    // Parent hash of `parent` with copath child `sibling`, using the current hash of `sibling`.
    Bytes parent_hash(NodeIndex parent, NodeIndex sibling) const;
    // After new keys were set on the leaf's filtered direct path: fills in the parent_hash field
    // of each of those nodes and returns the value the leaf must carry.
    Bytes refresh_path_parent_hashes(LeafIndex leaf);
    // Every non-blank parent node is parent-hash valid (checked top-down, as when joining).
    bool parent_hashes_valid() const;

    // The structural and leaf checks made when joining: unmerged leaves that exist below their
    // parent and are recorded on every non-blank node in between; leaf nodes with valid
    // signatures (group id and index as context for leaves made in a group), capabilities that
    // cover MLS 1.0, suite 2, every credential type in use and the group's required
    // capabilities, extensions listed in capabilities; encryption and signature keys unique
    // across the tree. Returns nullptr when valid, otherwise the reason.
    const char* check(ByteView group_id, const ExtensionList& group_extensions) const;
    // The leaf checks above for one leaf node at a given index.
    const char* check_leaf(const LeafNode& leaf, LeafIndex index, ByteView group_id,
                           const ExtensionList& group_extensions) const;

    // The leaf holding exactly this leaf node.
    std::optional<LeafIndex> find_leaf(const LeafNode& leaf) const;
    // Whether any node holds this encryption key (or any leaf this signature key).
    bool has_encryption_key(ByteView key) const;
    bool has_signature_key(ByteView key) const;

    bool operator==(const RatchetTree&) const = default;

  private:
    Bytes hash_node(NodeIndex node, const std::vector<LeafIndex>& excluded) const;
    void extend();
    void truncate();

    std::vector<std::optional<TreeNode>> nodes_;
    std::uint32_t leaf_count_ = 0;
};

}  // namespace kiln::discordvoice::mls
