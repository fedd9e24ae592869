/*
** The public ratchet tree: array storage, add/update/remove with extension and truncation,
** resolutions, filtered direct paths, tree hashes, parent hashes and the checks a joiner makes.
**
** Invariants: nodes_.size() == node_width(leaf_count_) and leaf_count_ is 0 or a power of two;
** even indices hold only leaf nodes and odd indices only parent nodes; unmerged_leaves lists are
** strictly increasing; the last node of a non-empty tree may be blank only transiently inside an
** edit (remove truncates).
*/

#include "voice/mls/ratchet_tree.hpp"

#include <algorithm>
#include <set>

#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/hpke.hpp"
#include "voice/mls/signature.hpp"

namespace kiln::discordvoice::mls {
namespace {

// 32768 leaves: far beyond any voice channel, small enough that hashing a hostile tree stays cheap.
constexpr std::size_t kMaxNodes = 1u << 16;
constexpr std::uint8_t kHashInputLeaf = 1;
constexpr std::uint8_t kHashInputParent = 2;

bool contains(const std::vector<std::uint16_t>& values, std::uint16_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

bool contains_leaf(const std::vector<LeafIndex>& leaves, LeafIndex leaf) {
    return std::find(leaves.begin(), leaves.end(), leaf) != leaves.end();
}

}  // namespace

RatchetTree::RatchetTree(LeafNode first_leaf) {
    add_leaf(std::move(first_leaf));
}

Bytes RatchetTree::encode() const {
    std::size_t end = nodes_.size();
    while (end > 0 && !nodes_[end - 1])
        --end;
    Writer body;
    for (std::size_t i = 0; i < end; ++i) {
        body.present(nodes_[i].has_value());
        if (nodes_[i])
            nodes_[i]->encode(body);
    }
    Writer out;
    out.vector(body);
    return out.take();
}

bool RatchetTree::decode(ByteView data) {
    Reader in(data);
    Reader body(ByteView{});
    if (!in.vector(body) || !in.done())
        return false;
    std::vector<std::optional<TreeNode>> nodes;
    while (!body.empty()) {
        if (nodes.size() >= kMaxNodes)
            return false;
        bool present = false;
        if (!body.present(present))
            return false;
        if (!present) {
            nodes.emplace_back();
            continue;
        }
        TreeNode node;
        if (!node.decode(body))
            return false;
        const bool at_leaf = tree_math::is_leaf(static_cast<NodeIndex>(nodes.size()));
        if (at_leaf != (node.leaf() != nullptr))
            return false;
        nodes.emplace_back(std::move(node));
    }
    if (nodes.empty() || !nodes.back())
        return false;
    // Extend with blanks to the width of a full tree.
    std::uint32_t leaves = 1;
    while (tree_math::node_width(leaves) < nodes.size())
        leaves *= 2;
    nodes.resize(tree_math::node_width(leaves));
    nodes_ = std::move(nodes);
    leaf_count_ = leaves;
    return true;
}

const TreeNode* RatchetTree::node(NodeIndex index) const {
    if (index >= nodes_.size() || !nodes_[index])
        return nullptr;
    return &*nodes_[index];
}

const LeafNode* RatchetTree::leaf(LeafIndex leaf_index) const {
    if (leaf_index >= leaf_count_)
        return nullptr;
    const TreeNode* found = node(tree_math::node_of_leaf(leaf_index));
    return found != nullptr ? found->leaf() : nullptr;
}

const ParentNode* RatchetTree::parent_node(NodeIndex index) const {
    const TreeNode* found = node(index);
    return found != nullptr ? found->parent() : nullptr;
}

std::vector<LeafIndex> RatchetTree::occupied_leaves() const {
    std::vector<LeafIndex> out;
    for (LeafIndex i = 0; i < leaf_count_; ++i) {
        if (leaf(i) != nullptr)
            out.push_back(i);
    }
    return out;
}

void RatchetTree::extend() {
    if (leaf_count_ == 0) {
        leaf_count_ = 1;
    } else {
        leaf_count_ *= 2;
    }
    nodes_.resize(tree_math::node_width(leaf_count_));
}

void RatchetTree::truncate() {
    while (leaf_count_ > 1) {
        const LeafIndex half = leaf_count_ / 2;
        bool right_empty = true;
        for (LeafIndex i = half; i < leaf_count_ && right_empty; ++i)
            right_empty = leaf(i) == nullptr;
        if (!right_empty)
            break;
        leaf_count_ = half;
        nodes_.resize(tree_math::node_width(leaf_count_));
    }
}

LeafIndex RatchetTree::add_leaf(LeafNode leaf_node) {
    LeafIndex index = 0;
    while (index < leaf_count_ && leaf(index) != nullptr)
        ++index;
    if (index == leaf_count_)
        extend();
    const NodeIndex node_index = tree_math::node_of_leaf(index);
    nodes_[node_index] = TreeNode{std::move(leaf_node)};
    for (NodeIndex ancestor : tree_math::direct_path(node_index, leaf_count_)) {
        if (!nodes_[ancestor])
            continue;
        auto& unmerged = nodes_[ancestor]->parent()->unmerged_leaves;
        unmerged.insert(std::upper_bound(unmerged.begin(), unmerged.end(), index), index);
    }
    return index;
}

void RatchetTree::update_leaf(LeafIndex leaf_index, LeafNode leaf_node) {
    set_leaf(leaf_index, std::move(leaf_node));
    blank_direct_path(leaf_index);
}

void RatchetTree::remove_leaf(LeafIndex leaf_index) {
    nodes_.at(tree_math::node_of_leaf(leaf_index)).reset();
    blank_direct_path(leaf_index);
    truncate();
}

void RatchetTree::set_leaf(LeafIndex leaf_index, LeafNode leaf_node) {
    nodes_.at(tree_math::node_of_leaf(leaf_index)) = TreeNode{std::move(leaf_node)};
}

void RatchetTree::set_parent(NodeIndex index, ParentNode parent) {
    nodes_.at(index) = TreeNode{std::move(parent)};
}

void RatchetTree::blank_direct_path(LeafIndex leaf_index) {
    for (NodeIndex ancestor :
         tree_math::direct_path(tree_math::node_of_leaf(leaf_index), leaf_count_)) {
        nodes_[ancestor].reset();
    }
}

std::vector<NodeIndex> RatchetTree::resolution(NodeIndex index,
                                               const std::vector<LeafIndex>& excluded) const {
    std::vector<NodeIndex> out;
    std::vector<NodeIndex> pending{index};
    while (!pending.empty()) {
        const NodeIndex current = pending.back();
        pending.pop_back();
        const auto& entry = nodes_.at(current);
        if (tree_math::is_leaf(current)) {
            if (entry && !contains_leaf(excluded, tree_math::leaf_of_node(current)))
                out.push_back(current);
            continue;
        }
        if (!entry) {
            // Right first so the left subtree's nodes come out first.
            pending.push_back(tree_math::right(current));
            pending.push_back(tree_math::left(current));
            continue;
        }
        out.push_back(current);
        for (LeafIndex unmerged : entry->parent()->unmerged_leaves) {
            // Entries that name no member (only in trees that fail check()) are left out.
            if (!contains_leaf(excluded, unmerged) && leaf(unmerged) != nullptr)
                out.push_back(tree_math::node_of_leaf(unmerged));
        }
    }
    return out;
}

std::vector<RatchetTree::PathStep> RatchetTree::filtered_direct_path(LeafIndex leaf_index) const {
    std::vector<PathStep> out;
    NodeIndex child = tree_math::node_of_leaf(leaf_index);
    for (NodeIndex ancestor : tree_math::direct_path(child, leaf_count_)) {
        const NodeIndex copath_child = tree_math::sibling(child, leaf_count_);
        if (!resolution(copath_child).empty())
            out.push_back({ancestor, copath_child});
        child = ancestor;
    }
    return out;
}

Bytes RatchetTree::hash_node(NodeIndex index, const std::vector<LeafIndex>& excluded) const {
    Writer input;
    const auto& entry = nodes_.at(index);
    if (tree_math::is_leaf(index)) {
        const LeafIndex leaf_index = tree_math::leaf_of_node(index);
        input.u8(kHashInputLeaf);
        input.u32(leaf_index);
        const bool present = entry && !contains_leaf(excluded, leaf_index);
        input.present(present);
        if (present)
            entry->leaf()->encode(input);
        return hash(input.bytes());
    }
    input.u8(kHashInputParent);
    input.present(entry.has_value());
    if (entry) {
        if (excluded.empty()) {
            entry->parent()->encode(input);
        } else {
            ParentNode filtered = *entry->parent();
            std::erase_if(filtered.unmerged_leaves,
                          [&](LeafIndex leaf) { return contains_leaf(excluded, leaf); });
            filtered.encode(input);
        }
    }
    input.opaque(hash_node(tree_math::left(index), excluded));
    input.opaque(hash_node(tree_math::right(index), excluded));
    return hash(input.bytes());
}

Bytes RatchetTree::tree_hash() const {
    if (leaf_count_ == 0)
        return {};
    return hash_node(tree_math::root(leaf_count_), {});
}

Bytes RatchetTree::tree_hash(NodeIndex index) const {
    return hash_node(index, {});
}

std::vector<Bytes> RatchetTree::tree_hashes() const {
    std::vector<Bytes> out;
    out.reserve(nodes_.size());
    for (NodeIndex i = 0; i < nodes_.size(); ++i)
        out.push_back(hash_node(i, {}));
    return out;
}

namespace {

Bytes parent_hash_of(const ParentNode& parent, ByteView sibling_hash) {
    Writer input;
    input.opaque(parent.encryption_key);
    input.opaque(parent.parent_hash);
    input.opaque(sibling_hash);
    return hash(input.bytes());
}

// The parent_hash field a node carries (leaves only when made by a commit).
const Bytes* carried_parent_hash(const TreeNode& node) {
    if (const auto* leaf = node.leaf())
        return leaf->source == LeafNodeSource::commit ? &leaf->parent_hash : nullptr;
    return &node.parent()->parent_hash;
}

}  // namespace

Bytes RatchetTree::parent_hash(NodeIndex parent, NodeIndex sibling) const {
    return parent_hash_of(*parent_node(parent), hash_node(sibling, {}));
}

Bytes RatchetTree::refresh_path_parent_hashes(LeafIndex leaf_index) {
    const auto path = filtered_direct_path(leaf_index);
    Bytes above;
    for (auto step = path.rbegin(); step != path.rend(); ++step) {
        ParentNode* parent = nodes_.at(step->node)->parent();
        parent->parent_hash = above;
        above = parent_hash(step->node, step->copath_child);
    }
    return above;
}

bool RatchetTree::parent_hashes_valid() const {
    for (NodeIndex index = 1; index < nodes_.size(); index += 2) {
        const ParentNode* parent = parent_node(index);
        if (parent == nullptr)
            continue;
        int valid_links = 0;
        const NodeIndex children[2] = {tree_math::left(index), tree_math::right(index)};
        for (int side = 0; side < 2; ++side) {
            const NodeIndex child = children[side];
            const NodeIndex sibling = children[1 - side];
            const Bytes expected =
                parent_hash_of(*parent, hash_node(sibling, parent->unmerged_leaves));
            // P's unmerged leaves below this child, as nodes.
            std::set<NodeIndex> unmerged_below;
            for (LeafIndex leaf : parent->unmerged_leaves) {
                const NodeIndex leaf_node = tree_math::node_of_leaf(leaf);
                if (tree_math::in_subtree(child, leaf_node))
                    unmerged_below.insert(leaf_node);
            }
            const auto child_resolution = resolution(child);
            for (NodeIndex descendant : child_resolution) {
                const TreeNode* candidate = node(descendant);
                if (candidate == nullptr || !tree_math::in_subtree(child, descendant))
                    continue;
                const Bytes* carried = carried_parent_hash(*candidate);
                if (carried == nullptr || !equal_bytes(*carried, expected))
                    continue;
                std::set<NodeIndex> rest(child_resolution.begin(), child_resolution.end());
                rest.erase(descendant);
                if (rest == unmerged_below)
                    ++valid_links;
            }
        }
        if (valid_links != 1)
            return false;
    }
    return true;
}

const char* RatchetTree::check_leaf(const LeafNode& leaf_node, LeafIndex index, ByteView group_id,
                                    const ExtensionList& group_extensions) const {
    const Capabilities& caps = leaf_node.capabilities;
    if (!valid_hpke_public_key(leaf_node.encryption_key))
        return "a leaf encryption key is not a P-256 point";
    // Verifying also checks that the signature key is a P-256 point.
    if (!leaf_node.verify_signature(group_id, index))
        return "a leaf node signature does not verify";
    if (!contains(caps.versions, kProtocolVersion) || !contains(caps.cipher_suites, kCipherSuite))
        return "a leaf node does not support MLS 1.0 with cipher suite 2";
    if (!contains(caps.credentials, leaf_node.credential.type))
        return "a leaf node does not list its own credential type";
    for (const auto& extension : leaf_node.extensions) {
        if (!is_default_extension(extension.type) && !contains(caps.extensions, extension.type))
            return "a leaf node carries an extension it does not list";
    }
    if (const Extension* required =
            find_extension(group_extensions, kExtensionRequiredCapabilities)) {
        RequiredCapabilities needs;
        if (!needs.decode(required->data))
            return "malformed required_capabilities extension";
        for (std::uint16_t type : needs.extension_types) {
            if (!is_default_extension(type) && !contains(caps.extensions, type))
                return "a leaf node lacks a required extension";
        }
        for (std::uint16_t type : needs.proposal_types) {
            if (type > 7 && !contains(caps.proposals, type))
                return "a leaf node lacks a required proposal type";
        }
        for (std::uint16_t type : needs.credential_types) {
            if (!contains(caps.credentials, type))
                return "a leaf node lacks a required credential type";
        }
    }
    // Credential types must be supported both ways between this leaf and every other member.
    for (LeafIndex other = 0; other < leaf_count_; ++other) {
        const LeafNode* member = leaf(other);
        if (member == nullptr || other == index)
            continue;
        if (!contains(caps.credentials, member->credential.type) ||
            !contains(member->capabilities.credentials, leaf_node.credential.type)) {
            return "credential types are not supported by every member";
        }
    }
    return nullptr;
}

const char* RatchetTree::check(ByteView group_id, const ExtensionList& group_extensions) const {
    std::set<Bytes> encryption_keys;
    std::set<Bytes> signature_keys;
    for (NodeIndex index = 0; index < nodes_.size(); ++index) {
        const TreeNode* current = node(index);
        if (current == nullptr)
            continue;
        if (!encryption_keys.insert(current->encryption_key()).second)
            return "an encryption key appears twice in the tree";
        if (const LeafNode* leaf_node = current->leaf()) {
            if (!signature_keys.insert(leaf_node->signature_key).second)
                return "a signature key appears twice in the tree";
            if (const char* problem = check_leaf(*leaf_node, tree_math::leaf_of_node(index),
                                                 group_id, group_extensions)) {
                return problem;
            }
            continue;
        }
        for (LeafIndex unmerged : current->parent()->unmerged_leaves) {
            const NodeIndex leaf_node = tree_math::node_of_leaf(unmerged);
            if (unmerged >= leaf_count_ || leaf(unmerged) == nullptr ||
                !tree_math::in_subtree(index, leaf_node)) {
                return "an unmerged leaf is not a member below its parent";
            }
            for (NodeIndex between : tree_math::direct_path(leaf_node, leaf_count_)) {
                if (between == index)
                    break;
                const ParentNode* middle = parent_node(between);
                if (middle != nullptr && !contains_leaf(middle->unmerged_leaves, unmerged))
                    return "an unmerged leaf is missing from a node below its parent";
            }
        }
    }
    return nullptr;
}

std::optional<LeafIndex> RatchetTree::find_leaf(const LeafNode& leaf_node) const {
    for (LeafIndex i = 0; i < leaf_count_; ++i) {
        const LeafNode* current = leaf(i);
        if (current != nullptr && *current == leaf_node)
            return i;
    }
    return std::nullopt;
}

bool RatchetTree::has_encryption_key(ByteView key) const {
    for (const auto& entry : nodes_) {
        if (entry && equal_bytes(entry->encryption_key(), key))
            return true;
    }
    return false;
}

bool RatchetTree::has_signature_key(ByteView key) const {
    for (LeafIndex i = 0; i < leaf_count_; ++i) {
        const LeafNode* current = leaf(i);
        if (current != nullptr && equal_bytes(current->signature_key, key))
            return true;
    }
    return false;
}

}  // namespace kiln::discordvoice::mls
