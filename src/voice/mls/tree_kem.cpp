/*
** TreeKEM: creating, merging and decrypting UpdatePaths, and the private keys a member holds.
**
** Invariants: every private key in TreeKemPrivate belongs to a node on the member's own direct
** path (or its leaf) and matches that node's public key in the current tree; path secrets, node
** secrets and commit secrets are Secret values wiped when dropped.
*/

#include "voice/mls/tree_kem.hpp"

#include <algorithm>

#include "voice/mls/cipher_suite.hpp"

namespace kiln::discordvoice::mls {
namespace {

HpkePrivateKey key_from_path_secret(const Secret& path_secret) {
    const Secret node_secret = derive_secret(path_secret.view(), "node");
    return HpkePrivateKey::derive(node_secret.view());
}

}  // namespace

TreeKemPrivate::TreeKemPrivate(LeafIndex own_leaf, HpkePrivateKey leaf_key) : own_leaf_(own_leaf) {
    keys_.emplace(tree_math::node_of_leaf(own_leaf), std::move(leaf_key));
}

const HpkePrivateKey* TreeKemPrivate::key(NodeIndex node) const {
    auto found = keys_.find(node);
    return found != keys_.end() ? &found->second : nullptr;
}

void TreeKemPrivate::set_key(NodeIndex node, HpkePrivateKey key) {
    keys_.insert_or_assign(node, std::move(key));
}

bool TreeKemPrivate::implant(const RatchetTree& tree, NodeIndex start, const Secret& path_secret,
                             Secret* next) {
    std::vector<NodeIndex> nodes{start};
    for (NodeIndex ancestor : tree_math::direct_path(start, tree.leaf_count())) {
        if (!tree.blank(ancestor))
            nodes.push_back(ancestor);
    }
    Secret secret = path_secret;
    std::map<NodeIndex, HpkePrivateKey> derived;
    for (NodeIndex node : nodes) {
        const TreeNode* public_node = tree.node(node);
        HpkePrivateKey key = key_from_path_secret(secret);
        if (public_node == nullptr || !equal_bytes(key.public_key(), public_node->encryption_key()))
            return false;
        derived.emplace(node, std::move(key));
        secret = derive_secret(secret.view(), "path");
    }
    for (auto& [node, key] : derived)
        keys_.insert_or_assign(node, std::move(key));
    if (next != nullptr)
        *next = std::move(secret);
    return true;
}

void TreeKemPrivate::prune(const RatchetTree& tree) {
    const NodeIndex own_node = tree_math::node_of_leaf(own_leaf_);
    auto on_own_path = [&](NodeIndex node) {
        return node == own_node || (node < tree.node_count() && !tree_math::is_leaf(node) &&
                                    tree_math::in_subtree(node, own_node));
    };
    std::erase_if(keys_, [&](const auto& entry) {
        const TreeNode* public_node = tree.node(entry.first);
        return !on_own_path(entry.first) || public_node == nullptr ||
               !equal_bytes(entry.second.public_key(), public_node->encryption_key());
    });
}

bool TreeKemPrivate::consistent(const RatchetTree& tree) const {
    return std::all_of(keys_.begin(), keys_.end(), [&](const auto& entry) {
        const TreeNode* public_node = tree.node(entry.first);
        return public_node != nullptr &&
               equal_bytes(entry.second.public_key(), public_node->encryption_key());
    });
}

PendingUpdatePath start_update_path(RatchetTree& tree, LeafIndex leaf, const LeafNode& current,
                                    const SignatureKey& signer, ByteView group_id) {
    PendingUpdatePath pending;
    pending.leaf = leaf;
    tree.blank_direct_path(leaf);
    pending.path = tree.filtered_direct_path(leaf);

    Secret path_secret = random_secret(kHashSize);
    for (const auto& step : pending.path) {
        const HpkePrivateKey node_key = key_from_path_secret(path_secret);
        ParentNode parent;
        parent.encryption_key = node_key.public_key();
        tree.set_parent(step.node, std::move(parent));
        pending.path_secrets.push_back(path_secret);
        path_secret = derive_secret(path_secret.view(), "path");
    }
    pending.commit_secret = std::move(path_secret);

    pending.leaf_key = HpkePrivateKey::generate();
    LeafNode leaf_node = current;
    leaf_node.source = LeafNodeSource::commit;
    leaf_node.encryption_key = pending.leaf_key.public_key();
    leaf_node.lifetime = {};
    leaf_node.parent_hash = tree.refresh_path_parent_hashes(leaf);
    leaf_node.sign(signer, group_id, leaf);
    tree.set_leaf(leaf, leaf_node);
    pending.leaf_node = std::move(leaf_node);
    return pending;
}

UpdatePath seal_update_path(const PendingUpdatePath& pending, const RatchetTree& tree,
                            ByteView group_context, const std::vector<LeafIndex>& new_leaves) {
    UpdatePath out;
    out.leaf_node = pending.leaf_node;
    for (std::size_t i = 0; i < pending.path.size(); ++i) {
        UpdatePathNode node;
        node.encryption_key = tree.node(pending.path[i].node)->encryption_key();
        for (NodeIndex recipient : tree.resolution(pending.path[i].copath_child, new_leaves)) {
            HpkeCiphertext ciphertext;
            if (!encrypt_with_label(tree.node(recipient)->encryption_key(), "UpdatePathNode",
                                    group_context, pending.path_secrets[i].view(), ciphertext)) {
                // Keys in our tree were validated when they entered it.
                throw CryptoFailure("encryption to a tree key failed");
            }
            node.encrypted_path_secret.push_back(std::move(ciphertext));
        }
        out.nodes.push_back(std::move(node));
    }
    return out;
}

TreeKemPrivate private_state_after(const PendingUpdatePath& pending, const RatchetTree& tree) {
    TreeKemPrivate own(pending.leaf, pending.leaf_key);
    if (!pending.path.empty())
        own.implant(tree, pending.path.front().node, pending.path_secrets.front());
    return own;
}

const char* merge_update_path(RatchetTree& tree, LeafIndex sender, const UpdatePath& path,
                              ByteView group_id, const ExtensionList& group_extensions) {
    const LeafNode* current = tree.leaf(sender);
    if (current == nullptr)
        return "the committer is not a member";
    const LeafNode& leaf_node = path.leaf_node;
    if (leaf_node.source != LeafNodeSource::commit)
        return "the UpdatePath leaf node was not made by a commit";
    if (equal_bytes(leaf_node.encryption_key, current->encryption_key))
        return "the UpdatePath leaf node keeps the old encryption key";
    if (const char* problem = tree.check_leaf(leaf_node, sender, group_id, group_extensions))
        return problem;
    if (!equal_bytes(leaf_node.signature_key, current->signature_key) &&
        tree.has_signature_key(leaf_node.signature_key)) {
        return "the UpdatePath leaf node reuses another member's signature key";
    }
    if (tree.has_encryption_key(leaf_node.encryption_key))
        return "an UpdatePath key is already in the tree";
    for (const auto& node : path.nodes) {
        if (!valid_hpke_public_key(node.encryption_key))
            return "an UpdatePath key is not a P-256 point";
        if (tree.has_encryption_key(node.encryption_key))
            return "an UpdatePath key is already in the tree";
    }

    tree.blank_direct_path(sender);
    const auto steps = tree.filtered_direct_path(sender);
    if (steps.size() != path.nodes.size())
        return "the UpdatePath does not match the committer's filtered direct path";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ParentNode parent;
        parent.encryption_key = path.nodes[i].encryption_key;
        tree.set_parent(steps[i].node, std::move(parent));
    }
    const Bytes expected = tree.refresh_path_parent_hashes(sender);
    if (!equal_bytes(expected, leaf_node.parent_hash))
        return "the UpdatePath leaf node has the wrong parent hash";
    tree.set_leaf(sender, leaf_node);
    return nullptr;
}

const char* open_update_path(const RatchetTree& tree, LeafIndex sender, const UpdatePath& path,
                             TreeKemPrivate& own, ByteView group_context,
                             const std::vector<LeafIndex>& new_leaves, Secret& commit_secret,
                             Secret* decrypted_path_secret) {
    const NodeIndex own_node = tree_math::node_of_leaf(own.own_leaf());
    const auto steps = tree.filtered_direct_path(sender);
    if (steps.size() != path.nodes.size())
        return "the UpdatePath does not match the committer's filtered direct path";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!tree_math::in_subtree(steps[i].copath_child, own_node))
            continue;
        const auto recipients = tree.resolution(steps[i].copath_child, new_leaves);
        const auto& ciphertexts = path.nodes[i].encrypted_path_secret;
        if (ciphertexts.size() != recipients.size())
            return "an UpdatePath node has the wrong number of ciphertexts";
        for (std::size_t k = 0; k < recipients.size(); ++k) {
            const HpkePrivateKey* key = own.key(recipients[k]);
            if (key == nullptr)
                continue;
            Secret path_secret;
            if (!decrypt_with_label(*key, "UpdatePathNode", group_context, ciphertexts[k],
                                    path_secret)) {
                return "the path secret does not decrypt";
            }
            if (path_secret.size() != kHashSize)
                return "the path secret has the wrong length";
            if (!own.implant(tree, steps[i].node, path_secret, &commit_secret))
                return "the path secret does not match the UpdatePath keys";
            own.prune(tree);
            if (decrypted_path_secret != nullptr)
                *decrypted_path_secret = std::move(path_secret);
            return nullptr;
        }
        return "no key of ours in the resolution the path secret was encrypted to";
    }
    return "we are not below the committer's path";
}

}  // namespace kiln::discordvoice::mls
