/*
** An MLS group as one member sees it: creation, joining by Welcome, checking proposals, making
** commits (with a Welcome for new members) and processing other members' commits.
**
** Invariants: a Group is never modified by an operation that can fail: create, join, commit and
** process_commit build a complete new value and hand it over only when every check passed.
** The private tree keys always match the public tree (TreeKemPrivate::consistent). Handshake
** messages are PublicMessages; Add and Remove are the only proposal types accepted.
*/

#include "voice/mls/group.hpp"

#include <algorithm>
#include <set>

#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/mls_error.hpp"

namespace kiln::discordvoice::mls {
namespace {

bool same_ref(ByteView a, ByteView b) {
    return equal_bytes(a, b);
}

}  // namespace

Error Group::create(Bytes group_id, const KeyPackageBundle& self, ExtensionList extensions,
                    Group& out) {
    return guarded("Group.create", [&]() -> Error {
        Group group;
        group.tree_ = RatchetTree(self.key_package.leaf_node);
        group.own_leaf_ = 0;
        group.private_ = TreeKemPrivate(0, self.encryption_key);
        group.signature_key_ = self.signature_key;
        group.context_.group_id = std::move(group_id);
        group.context_.epoch = 0;
        group.context_.tree_hash = group.tree_.tree_hash();
        group.context_.extensions = std::move(extensions);
        if (const char* problem =
                group.tree_.check(group.context_.group_id, group.context_.extensions)) {
            return invalid_input("Group.create", problem);
        }
        const Secret epoch_secret = random_secret(kHashSize);
        group.secrets_ = EpochSecrets::from_epoch_secret(epoch_secret.view());
        const Bytes tag = confirmation_tag(group.secrets_.confirmation_key.view(), {});
        group.interim_transcript_hash_ = next_interim_transcript_hash({}, tag);
        out = std::move(group);
        return Error();
    });
}

Error Group::join(const Welcome& welcome, const KeyPackageBundle& self, const RatchetTree* tree,
                  Group& out) {
    constexpr const char* kFunction = "Group.join";
    return guarded(kFunction, [&]() -> Error {
        GroupSecrets secrets;
        GroupInfo info;
        if (const char* problem =
                open_welcome(welcome, self.key_package, self.init_key, secrets, info)) {
            return invalid_input(kFunction, problem);
        }
        const GroupContext& context = info.group_context;
        if (context.version != kProtocolVersion || context.cipher_suite != kCipherSuite)
            return invalid_input(kFunction, "The group uses another MLS version or cipher suite");

        Group group;
        if (const Extension* inline_tree = find_extension(info.extensions, kExtensionRatchetTree)) {
            if (!group.tree_.decode(inline_tree->data))
                return invalid_input(kFunction, "Malformed ratchet tree in the Welcome");
        } else if (tree != nullptr) {
            group.tree_ = *tree;
        } else {
            return invalid_input(kFunction, "The Welcome carries no ratchet tree");
        }
        const LeafNode* signer = group.tree_.leaf(info.signer);
        if (signer == nullptr || !info.verify(signer->signature_key))
            return invalid_input(kFunction, "The GroupInfo signature does not verify");
        if (!equal_bytes(group.tree_.tree_hash(), context.tree_hash))
            return invalid_input(kFunction, "The ratchet tree does not match the tree hash");
        if (const char* problem = group.tree_.check(context.group_id, context.extensions))
            return invalid_input(kFunction, std::string("Invalid ratchet tree: ") + problem);
        if (!group.tree_.parent_hashes_valid())
            return invalid_input(kFunction, "The ratchet tree has invalid parent hashes");

        const auto own_leaf = group.tree_.find_leaf(self.key_package.leaf_node);
        if (!own_leaf)
            return invalid_input(kFunction, "Our key package's leaf is not in the tree");
        group.own_leaf_ = *own_leaf;
        group.private_ = TreeKemPrivate(*own_leaf, self.encryption_key);
        if (secrets.path_secret) {
            const NodeIndex shared = tree_math::common_ancestor(
                tree_math::node_of_leaf(*own_leaf), tree_math::node_of_leaf(info.signer));
            if (!group.private_.implant(group.tree_, shared, *secrets.path_secret))
                return invalid_input(kFunction, "The path secret does not match the tree");
        }

        group.secrets_ = EpochSecrets::from_joiner(secrets.joiner_secret.view(),
                                                   no_psk_secret().view(), context.encoded());
        const Bytes tag = confirmation_tag(group.secrets_.confirmation_key.view(),
                                           context.confirmed_transcript_hash);
        if (!equal_bytes(tag, info.confirmation_tag))
            return invalid_input(kFunction, "The GroupInfo confirmation tag does not verify");
        group.interim_transcript_hash_ =
            next_interim_transcript_hash(context.confirmed_transcript_hash, tag);
        group.context_ = context;
        group.signature_key_ = self.signature_key;
        out = std::move(group);
        return Error();
    });
}

Secret Group::export_secret(std::string_view label, ByteView context, std::size_t length) const {
    return secrets_.export_secret(label, context, length);
}

GroupContext Group::next_context(const RatchetTree& tree, Bytes confirmed_transcript_hash) const {
    GroupContext next = context_;
    next.epoch = context_.epoch + 1;
    next.tree_hash = tree.tree_hash();
    next.confirmed_transcript_hash = std::move(confirmed_transcript_hash);
    return next;
}

Error Group::check_proposal(const PublicMessage& message, CachedProposal& out) const {
    constexpr const char* kFunction = "Group.check_proposal";
    return guarded(kFunction, [&]() -> Error {
        const FramedContent& content = message.content;
        const Proposal* proposal = std::get_if<Proposal>(&content.body);
        if (proposal == nullptr)
            return invalid_input(kFunction, "The message is not a proposal");
        if (!equal_bytes(content.group_id, context_.group_id))
            return invalid_input(kFunction, "The proposal is for another group");
        if (content.epoch != context_.epoch)
            return invalid_input(kFunction, "The proposal is for another epoch");

        if (content.sender.type == SenderType::external) {
            std::vector<ExternalSender> senders;
            const Extension* extension =
                find_extension(context_.extensions, kExtensionExternalSenders);
            if (extension == nullptr || !decode_external_senders(extension->data, senders) ||
                content.sender.index >= senders.size()) {
                return invalid_input(kFunction, "The proposal's external sender is unknown");
            }
            if (!verify_framed_content(senders[content.sender.index].signature_key, content,
                                       nullptr, message.auth.signature)) {
                return invalid_input(kFunction,
                                     "The external proposal's signature does not verify");
            }
        } else if (content.sender.type == SenderType::member) {
            const LeafNode* sender = tree_.leaf(content.sender.index);
            if (sender == nullptr ||
                !verify_public_from_member(message, sender->signature_key, context_,
                                           secrets_.membership_key.view())) {
                return invalid_input(kFunction, "The member proposal does not verify");
            }
        } else {
            return refused(kFunction, "Proposals from new members are not supported");
        }

        if (const auto* add = std::get_if<AddProposal>(&proposal->content)) {
            const KeyPackage& key_package = add->key_package;
            if (!key_package.valid())
                return invalid_input(kFunction, "The proposed key package is invalid");
            if (const char* problem = tree_.check_leaf(key_package.leaf_node, 0, context_.group_id,
                                                       context_.extensions)) {
                return invalid_input(kFunction, problem);
            }
            if (tree_.has_encryption_key(key_package.leaf_node.encryption_key) ||
                tree_.has_signature_key(key_package.leaf_node.signature_key)) {
                return invalid_input(kFunction, "The proposed member's keys are already in use");
            }
        } else if (const auto* remove = std::get_if<RemoveProposal>(&proposal->content)) {
            if (tree_.leaf(remove->removed) == nullptr)
                return invalid_input(kFunction, "The proposal removes a leaf that is empty");
            if (remove->removed == own_leaf_)
                return refused(kFunction, "The proposal removes this member");
        } else {
            return refused(kFunction, "Only Add and Remove proposals are supported");
        }
        out.ref = proposal_ref(message);
        out.proposal = *proposal;
        out.sender = content.sender;
        return Error();
    });
}

Error Group::apply_proposals(const std::vector<Listed>& proposals, LeafIndex committer,
                             RatchetTree& tree, std::vector<LeafIndex>& added) const {
    constexpr const char* kFunction = "Group.apply_proposals";
    std::set<LeafIndex> removed;
    for (const auto& [proposal, checked] : proposals) {
        if (const auto* remove = std::get_if<RemoveProposal>(&proposal->content)) {
            if (tree.leaf(remove->removed) == nullptr)
                return invalid_input(kFunction, "A Remove names an empty leaf");
            if (remove->removed == committer)
                return invalid_input(kFunction, "A Remove names the committer");
            if (!removed.insert(remove->removed).second)
                return invalid_input(kFunction, "Two Removes name the same leaf");
        } else if (!std::holds_alternative<AddProposal>(proposal->content)) {
            return refused(kFunction, "Only Add and Remove proposals are supported");
        }
    }
    for (LeafIndex leaf : removed)
        tree.remove_leaf(leaf);
    for (const auto& [proposal, checked] : proposals) {
        const auto* add = std::get_if<AddProposal>(&proposal->content);
        if (add == nullptr)
            continue;
        const LeafNode& leaf = add->key_package.leaf_node;
        if (!checked) {
            if (!add->key_package.valid())
                return invalid_input(kFunction, "An Add carries an invalid key package");
            if (const char* problem =
                    tree.check_leaf(leaf, 0, context_.group_id, context_.extensions)) {
                return invalid_input(kFunction, problem);
            }
        }
        // Also catches two Adds of the same client in one commit.
        if (tree.has_encryption_key(leaf.encryption_key) ||
            tree.has_signature_key(leaf.signature_key)) {
            return invalid_input(kFunction, "An Add repeats keys already in the group");
        }
        added.push_back(tree.add_leaf(leaf));
    }
    return Error();
}

Group::NextEpoch Group::next_epoch(const RatchetTree& tree, const PublicMessage& message,
                                   const Secret& commit_secret) const {
    NextEpoch next;
    const Bytes confirmed = next_confirmed_transcript_hash(
        interim_transcript_hash_,
        confirmed_transcript_input(WireFormat::public_message, message.content,
                                   message.auth.signature));
    next.context = next_context(tree, confirmed);
    next.secrets = EpochSecrets::from_commit(secrets_.init_secret.view(), commit_secret.view(),
                                             no_psk_secret().view(), next.context.encoded());
    next.confirmation_tag = confirmation_tag(next.secrets.confirmation_key.view(), confirmed);
    next.interim_transcript_hash = next_interim_transcript_hash(confirmed, next.confirmation_tag);
    return next;
}

Group Group::successor(NextEpoch next, RatchetTree tree, TreeKemPrivate own) const {
    Group group;
    group.context_ = std::move(next.context);
    group.tree_ = std::move(tree);
    group.private_ = std::move(own);
    group.signature_key_ = signature_key_;
    group.own_leaf_ = own_leaf_;
    group.secrets_ = std::move(next.secrets);
    group.interim_transcript_hash_ = std::move(next.interim_transcript_hash);
    return group;
}

Welcome Group::welcome_new_members(const RatchetTree& tree, const NextEpoch& next,
                                   const std::vector<LeafIndex>& added,
                                   const std::vector<const KeyPackage*>& key_packages,
                                   const PendingUpdatePath* pending) const {
    GroupInfo info;
    info.group_context = next.context;
    info.extensions.push_back({kExtensionRatchetTree, tree.encode()});
    info.confirmation_tag = next.confirmation_tag;
    info.signer = own_leaf_;
    info.sign(signature_key_);
    std::vector<WelcomeRecipient> recipients;
    for (std::size_t i = 0; i < added.size(); ++i) {
        // The path secret of the lowest node on both our path and the new member's.
        const Secret* path_secret = nullptr;
        if (pending != nullptr) {
            const NodeIndex shared = tree_math::common_ancestor(tree_math::node_of_leaf(own_leaf_),
                                                                tree_math::node_of_leaf(added[i]));
            for (std::size_t step = 0; step < pending->path.size(); ++step) {
                if (pending->path[step].node == shared)
                    path_secret = &pending->path_secrets[step];
            }
        }
        recipients.push_back({key_packages[i], path_secret});
    }
    return make_welcome(info, next.secrets.joiner_secret, next.secrets.welcome_secret, recipients);
}

Error Group::commit(const std::vector<CachedProposal>& proposals, bool with_path,
                    CommitBundle& out) const {
    constexpr const char* kFunction = "Group.commit";
    return guarded(kFunction, [&]() -> Error {
        std::vector<Listed> list;
        std::vector<const KeyPackage*> new_members;
        bool removes = false;
        Commit commit;
        for (const auto& cached : proposals) {
            list.push_back({&cached.proposal, true});
            removes = removes || cached.proposal.type() == ProposalType::remove;
            if (const auto* add = std::get_if<AddProposal>(&cached.proposal.content))
                new_members.push_back(&add->key_package);
            commit.proposals.push_back(ProposalOrRef{std::nullopt, cached.ref});
        }
        RatchetTree tree = tree_;
        std::vector<LeafIndex> added;
        if (Error error = apply_proposals(list, own_leaf_, tree, added))
            return error;

        Secret commit_secret = Secret::zero(kHashSize);
        std::optional<PendingUpdatePath> pending;
        if (with_path || removes || proposals.empty()) {
            pending = start_update_path(tree, own_leaf_, *tree.leaf(own_leaf_), signature_key_,
                                        context_.group_id);
            const GroupContext provisional = next_context(tree, context_.confirmed_transcript_hash);
            commit.path = seal_update_path(*pending, tree, provisional.encoded(), added);
            commit_secret = pending->commit_secret;
        }

        PublicMessage message;
        message.content.group_id = context_.group_id;
        message.content.epoch = context_.epoch;
        message.content.sender = {SenderType::member, own_leaf_};
        message.content.body = std::move(commit);
        message.auth.signature = sign_framed_content(signature_key_, message.content, &context_);
        NextEpoch next = next_epoch(tree, message, commit_secret);
        message.auth.confirmation_tag = next.confirmation_tag;
        message.membership_tag =
            membership_tag(secrets_.membership_key.view(), message.content, message.auth, context_);

        out.welcome.reset();
        if (!added.empty()) {
            out.welcome =
                welcome_new_members(tree, next, added, new_members, pending ? &*pending : nullptr);
        }
        TreeKemPrivate own = pending ? private_state_after(*pending, tree) : private_;
        own.prune(tree);
        out.message_bytes = MlsMessage{message}.encoded();
        out.message = std::move(message);
        out.next = successor(std::move(next), std::move(tree), std::move(own));
        return Error();
    });
}

Error Group::resolve_proposals(const Commit& commit, const std::vector<CachedProposal>& cached,
                               std::vector<Listed>& list, bool& removes) const {
    constexpr const char* kFunction = "Group.process_commit";
    std::vector<ByteView> refs;
    removes = false;
    for (const auto& entry : commit.proposals) {
        const Proposal* proposal = nullptr;
        bool checked = false;
        if (entry.proposal) {
            proposal = &*entry.proposal;
        } else {
            if (std::any_of(refs.begin(), refs.end(),
                            [&](ByteView ref) { return same_ref(ref, entry.reference); })) {
                return invalid_input(kFunction, "The commit references a proposal twice");
            }
            refs.push_back(entry.reference);
            auto found = std::find_if(cached.begin(), cached.end(), [&](const auto& c) {
                return same_ref(c.ref, entry.reference);
            });
            if (found == cached.end())
                return invalid_input(kFunction, "The commit references an unknown proposal");
            proposal = &found->proposal;
            checked = true;
        }
        if (const auto* remove = std::get_if<RemoveProposal>(&proposal->content)) {
            removes = true;
            if (remove->removed == own_leaf_)
                return refused(kFunction, "The commit removes this member");
        }
        list.push_back({proposal, checked});
    }
    return Error();
}

Error Group::process_commit(const PublicMessage& message, const std::vector<CachedProposal>& cached,
                            Group& next) const {
    constexpr const char* kFunction = "Group.process_commit";
    return guarded(kFunction, [&]() -> Error {
        const FramedContent& content = message.content;
        const Commit* commit = std::get_if<Commit>(&content.body);
        if (commit == nullptr)
            return invalid_input(kFunction, "The message is not a commit");
        if (!equal_bytes(content.group_id, context_.group_id))
            return invalid_input(kFunction, "The commit is for another group");
        if (content.epoch != context_.epoch)
            return invalid_input(kFunction, "The commit is for another epoch");
        if (content.sender.type != SenderType::member)
            return refused(kFunction, "Only commits from members are supported");
        const LeafIndex committer = content.sender.index;
        const LeafNode* sender = tree_.leaf(committer);
        if (sender == nullptr)
            return invalid_input(kFunction, "The commit's sender is not a member");
        if (committer == own_leaf_)
            return refused(kFunction, "The commit claims to come from this member");
        if (!verify_public_from_member(message, sender->signature_key, context_,
                                       secrets_.membership_key.view())) {
            return invalid_input(kFunction,
                                 "The commit's signature or membership tag does not verify");
        }

        std::vector<Listed> list;
        bool removes = false;
        if (Error error = resolve_proposals(*commit, cached, list, removes))
            return error;
        if ((removes || list.empty()) && !commit->path)
            return invalid_input(kFunction, "The commit lacks the UpdatePath it needs");

        RatchetTree tree = tree_;
        std::vector<LeafIndex> added;
        if (Error error = apply_proposals(list, committer, tree, added))
            return error;

        Secret commit_secret = Secret::zero(kHashSize);
        TreeKemPrivate own = private_;
        if (commit->path) {
            // The committer keeps its identity: a path may renew keys, not swap credentials.
            if (commit->path->leaf_node.credential != sender->credential)
                return refused(kFunction, "The commit changes the committer's credential");
            if (const char* problem = merge_update_path(tree, committer, *commit->path,
                                                        context_.group_id, context_.extensions)) {
                return invalid_input(kFunction, problem);
            }
            const GroupContext provisional = next_context(tree, context_.confirmed_transcript_hash);
            if (const char* problem =
                    open_update_path(tree, committer, *commit->path, own, provisional.encoded(),
                                     added, commit_secret)) {
                return invalid_input(kFunction, problem);
            }
        }
        own.prune(tree);

        NextEpoch epoch = next_epoch(tree, message, commit_secret);
        if (!equal_bytes(epoch.confirmation_tag, message.auth.confirmation_tag))
            return invalid_input(kFunction, "The commit's confirmation tag does not verify");
        next = successor(std::move(epoch), std::move(tree), std::move(own));
        return Error();
    });
}

}  // namespace kiln::discordvoice::mls
