#pragma once

#include <map>
#include <vector>

#include "voice/mls/bytes.hpp"
#include "voice/mls/commit.hpp"
#include "voice/mls/hpke.hpp"
#include "voice/mls/leaf_node.hpp"
#include "voice/mls/ratchet_tree.hpp"
#include "voice/mls/signature.hpp"

namespace kiln::discordvoice::mls {

// The HPKE private keys one member holds in the ratchet tree: its leaf and the nodes on its
// direct path that it learned path secrets for.
class TreeKemPrivate {
  public:
    TreeKemPrivate() = default;
    TreeKemPrivate(LeafIndex own_leaf, HpkePrivateKey leaf_key);

    LeafIndex own_leaf() const noexcept { return own_leaf_; }
    const HpkePrivateKey* key(NodeIndex node) const;
    void set_key(NodeIndex node, HpkePrivateKey key);
    // Sets the keys derived from `path_secret` at `start` and from the secrets ratcheted from it
    // at each non-blank ancestor. Every derived public key must match the tree; false otherwise.
    // `next` receives the secret after the last node (the commit secret of an UpdatePath).
    bool implant(const RatchetTree& tree, NodeIndex start, const Secret& path_secret,
                 Secret* next = nullptr);
    // Drops keys of nodes that are blank, changed, or no longer on this member's path.
    void prune(const RatchetTree& tree);
    // Every held key matches the public key in the tree.
    bool consistent(const RatchetTree& tree) const;

  private:
    LeafIndex own_leaf_ = 0;
    std::map<NodeIndex, HpkePrivateKey> keys_;
};

// A fresh UpdatePath of our own, applied to the tree but not yet encrypted.
struct PendingUpdatePath {
    LeafIndex leaf = 0;
    std::vector<RatchetTree::PathStep> path;
    std::vector<Secret> path_secrets;  // one per path step
    Secret commit_secret;
    HpkePrivateKey leaf_key;
    LeafNode leaf_node;
};

// Blanks the leaf's direct path, puts fresh keys on its filtered direct path, refreshes the
// parent hashes and re-signs a copy of `current` (source commit, new encryption key).
PendingUpdatePath start_update_path(RatchetTree& tree, LeafIndex leaf, const LeafNode& current,
                                    const SignatureKey& signer, ByteView group_id);

// Encrypts each path secret to the resolution of the step's copath child, leaving out the
// leaves added by the same commit, under the provisional group context.
UpdatePath seal_update_path(const PendingUpdatePath& pending, const RatchetTree& tree,
                            ByteView group_context, const std::vector<LeafIndex>& new_leaves);

// The private state a committer keeps after its own path.
TreeKemPrivate private_state_after(const PendingUpdatePath& pending, const RatchetTree& tree);

// A received UpdatePath: checks its leaf node (made by a commit, signed for this group and the
// sender's index, valid capabilities, a new encryption key) and that none of its keys is in the
// tree yet, then merges it into the tree and verifies the leaf's parent hash. Returns nullptr on
// success, otherwise the reason (the tree is then unspecified: callers work on a copy).
const char* merge_update_path(RatchetTree& tree, LeafIndex sender, const UpdatePath& path,
                              ByteView group_id, const ExtensionList& group_extensions);

// Decrypts the path secret meant for us from a merged path, implants the keys and yields the
// commit secret (and, when asked, the decrypted path secret). Returns nullptr on success,
// otherwise the reason.
const char* open_update_path(const RatchetTree& tree, LeafIndex sender, const UpdatePath& path,
                             TreeKemPrivate& own, ByteView group_context,
                             const std::vector<LeafIndex>& new_leaves, Secret& commit_secret,
                             Secret* decrypted_path_secret = nullptr);

}  // namespace kiln::discordvoice::mls
