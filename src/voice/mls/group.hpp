#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"
#include "voice/mls/bytes.hpp"
#include "voice/mls/framing.hpp"
#include "voice/mls/group_context.hpp"
#include "voice/mls/key_package.hpp"
#include "voice/mls/key_schedule.hpp"
#include "voice/mls/ratchet_tree.hpp"
#include "voice/mls/signature.hpp"
#include "voice/mls/tree_kem.hpp"
#include "voice/mls/welcome.hpp"

namespace kiln::discordvoice::mls {

// A proposal this member accepted in the current epoch, kept for commits that reference it.
struct CachedProposal {
    Bytes ref;  // ProposalRef
    Proposal proposal;
    Sender sender;
};

// What a commit of ours produced: the PublicMessage to send, a Welcome when it adds members,
// and the group as it will be once the commit is accepted.
struct CommitBundle;

// One member's view of an MLS group in one epoch: the public tree and GroupContext, this
// member's private tree keys and signature key, the epoch secrets and the interim transcript
// hash. Cipher suite 2, PublicMessage handshakes, Add and Remove proposals (by reference or by
// value) and Welcome joins with the tree inline or given. A value type: every operation that
// advances the epoch returns a new Group and leaves this one unchanged.
class Group {
  public:
    Group() = default;

    // A new group at epoch 0 with ourselves as its only member (the key package's leaf node)
    // and the given GroupContext extensions.
    static Error create(Bytes group_id, const KeyPackageBundle& self, ExtensionList extensions,
                        Group& out);

    // Joins through a Welcome encrypted to `self`'s key package. The ratchet tree comes from the
    // GroupInfo's ratchet_tree extension, or from `tree` when that is absent. The tree, the
    // GroupInfo signature and the confirmation tag are verified.
    static Error join(const Welcome& welcome, const KeyPackageBundle& self, const RatchetTree* tree,
                      Group& out);

    std::uint64_t epoch() const noexcept { return context_.epoch; }
    const Bytes& group_id() const noexcept { return context_.group_id; }
    const GroupContext& context() const noexcept { return context_; }
    const RatchetTree& tree() const noexcept { return tree_; }
    LeafIndex own_leaf() const noexcept { return own_leaf_; }
    const Secret& epoch_authenticator() const noexcept { return secrets_.epoch_authenticator; }

    // MLS-Exporter of the current epoch.
    Secret export_secret(std::string_view label, ByteView context, std::size_t length) const;

    // Checks a proposal sent to this epoch as a PublicMessage: group and epoch, sender (an
    // external sender of the external_senders extension, or a member with a valid membership
    // tag), signature, and the proposal itself (Add: a valid key package whose keys are new to
    // the group; Remove: a member other than us). Other proposal types are refused.
    Error check_proposal(const PublicMessage& message, CachedProposal& out) const;

    // Commits the given cached proposals by reference, with an UpdatePath when any of them
    // removes a member (or `with_path` asks for one).
    Error commit(const std::vector<CachedProposal>& proposals, bool with_path,
                 CommitBundle& out) const;

    // Processes another member's commit. References are resolved against `cached`. Returns the
    // group of the next epoch in `next`; this group is unchanged.
    Error process_commit(const PublicMessage& message, const std::vector<CachedProposal>& cached,
                         Group& next) const;

  private:
    // A proposal of a commit; `checked` when check_proposal already accepted it.
    struct Listed {
        const Proposal* proposal;
        bool checked;
    };

    // Applies Remove then Add proposals to a copy of the tree; records the new leaves.
    Error apply_proposals(const std::vector<Listed>& proposals, LeafIndex committer,
                          RatchetTree& tree, std::vector<LeafIndex>& added) const;
    GroupContext next_context(const RatchetTree& tree, Bytes confirmed_transcript_hash) const;

    // The epoch a commit leads to: transcript hashes, GroupContext, secrets, confirmation tag.
    struct NextEpoch {
        GroupContext context;
        EpochSecrets secrets;
        Bytes confirmation_tag;
        Bytes interim_transcript_hash;
    };
    NextEpoch next_epoch(const RatchetTree& tree, const PublicMessage& message,
                         const Secret& commit_secret) const;
    // This member in the next epoch.
    Group successor(NextEpoch next, RatchetTree tree, TreeKemPrivate own) const;
    // The Welcome of a commit of ours for the members it added.
    Welcome welcome_new_members(const RatchetTree& tree, const NextEpoch& next,
                                const std::vector<LeafIndex>& added,
                                const std::vector<const KeyPackage*>& key_packages,
                                const PendingUpdatePath* pending) const;
    // The proposals a received commit lists, by value or from the cache.
    Error resolve_proposals(const Commit& commit, const std::vector<CachedProposal>& cached,
                            std::vector<Listed>& list, bool& removes) const;

    GroupContext context_;
    RatchetTree tree_;
    TreeKemPrivate private_;
    SignatureKey signature_key_;
    LeafIndex own_leaf_ = 0;
    EpochSecrets secrets_;
    Bytes interim_transcript_hash_;
};

struct CommitBundle {
    PublicMessage message;
    Bytes message_bytes;  // the MLSMessage
    std::optional<Welcome> welcome;
    Group next;
};

}  // namespace kiln::discordvoice::mls
