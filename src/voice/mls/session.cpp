/*
** The DAVE voice session's MLS group: key packages, the gateway's external sender, its proposals
** (append and revoke), our commits with Welcomes, other members' commits and Welcomes, and the
** sender key base secrets.
**
** Invariants: every public operation either succeeds completely or leaves all state as it was
** (work happens on copies that are swapped in at the end); cached proposals all belong to the
** current epoch of group_; pending commits are the commits we sent in this epoch, the last one
** built from exactly the cached proposals; once established_ is set, group_ holds an
** established group.
*/

#include "voice/mls/session.hpp"

#include <algorithm>

#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/framing.hpp"
#include "voice/mls/mls_error.hpp"

namespace kiln::discordvoice::mls {
namespace {

constexpr std::uint8_t kAppend = 0;
// Our own commits of one epoch that are kept for recognition (each op 27 may produce one).
constexpr std::size_t kMaxPendingCommits = 8;
constexpr std::uint8_t kRevoke = 1;

Bytes big_endian_u64(std::uint64_t value) {
    Writer out;
    out.u64(value);
    return out.take();
}

Bytes little_endian_u64(std::uint64_t value) {
    Bytes out(8);
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

}  // namespace

bool user_id_of(const LeafNode& leaf, std::uint64_t& user_id) {
    return leaf.credential.user_id(user_id);
}

Error Session::init(std::uint16_t protocol_version, std::uint64_t group_id,
                    std::uint64_t own_user_id) {
    if (protocol_version > 1) {
        return refused("Session.init",
                       "Unsupported DAVE protocol version " + std::to_string(protocol_version));
    }
    std::optional<ExternalSender> external_sender = std::move(external_sender_);
    reset();
    external_sender_ = std::move(external_sender);
    protocol_version_ = protocol_version;
    group_id_ = group_id;
    own_user_id_ = own_user_id;
    return Error();
}

void Session::reset() {
    protocol_version_ = 0;
    external_sender_.reset();
    key_package_.reset();
    group_.reset();
    established_ = false;
    proposals_.clear();
    pending_commits_.clear();
}

Bytes Session::group_id_bytes() const {
    return big_endian_u64(group_id_);
}

Error Session::make_local_group(const KeyPackageBundle* key_package,
                                const ExternalSender* external_sender,
                                std::optional<Group>& out) const {
    out.reset();
    if (key_package == nullptr || external_sender == nullptr)
        return Error();
    ExtensionList extensions;
    extensions.push_back({kExtensionExternalSenders, encode_external_senders({*external_sender})});
    Group group;
    if (Error error = Group::create(group_id_bytes(), *key_package, extensions, group))
        return error;
    out = std::move(group);
    return Error();
}

void Session::replace_local_group(std::optional<Group> group) {
    group_ = std::move(group);
    proposals_.clear();
    pending_commits_.clear();
}

Error Session::key_package(Bytes& out) {
    constexpr const char* kFunction = "Session.key_package";
    if (protocol_version_ == 0)
        return refused(kFunction, "The session is not initialised for MLS");
    return guarded(kFunction, [&]() -> Error {
        KeyPackageBundle bundle = KeyPackageBundle::create(own_user_id_);
        if (!established_) {
            std::optional<Group> local;
            const ExternalSender* sender = external_sender_ ? &*external_sender_ : nullptr;
            if (Error error = make_local_group(&bundle, sender, local))
                return error;
            replace_local_group(std::move(local));
        }
        out = bundle.key_package.encoded();
        key_package_ = std::move(bundle);
        return Error();
    });
}

Error Session::set_external_sender(ByteView payload) {
    constexpr const char* kFunction = "Session.set_external_sender";
    return guarded(kFunction, [&]() -> Error {
        ExternalSender sender;
        Reader in(payload);
        if (!sender.decode(in) || !in.done())
            return invalid_input(kFunction, "Malformed external sender package");
        if (!valid_signature_public_key(sender.signature_key))
            return invalid_input(kFunction, "The external sender's key is not a P-256 point");
        if (sender.credential.type != kCredentialBasic)
            return invalid_input(kFunction, "The external sender's credential is not basic");
        if (external_sender_ && *external_sender_ == sender)
            return Error();
        if (established_)
            return refused(kFunction, "The group is established with another external sender");
        std::optional<Group> local;
        if (Error error =
                make_local_group(key_package_ ? &*key_package_ : nullptr, &sender, local)) {
            return error;
        }
        replace_local_group(std::move(local));
        external_sender_ = std::move(sender);
        return Error();
    });
}

Error Session::append_proposals(Reader& list, const std::set<std::uint64_t>& recognised) {
    constexpr const char* kFunction = "Session.process_proposals";
    while (!list.empty()) {
        MlsMessage message;
        if (!message.decode(list))
            return invalid_input(kFunction, "Malformed proposal message");
        const auto* public_message = std::get_if<PublicMessage>(&message.body);
        if (public_message == nullptr)
            return invalid_input(kFunction, "A proposal is not a PublicMessage");
        const Sender& sender = public_message->content.sender;
        if (sender.type != SenderType::external || sender.index != 0)
            return refused(kFunction, "A proposal does not come from the voice gateway");
        if (adds_our_key_package(*public_message))
            continue;  // we are in our own local group already
        CachedProposal cached;
        if (Error error = group_->check_proposal(*public_message, cached)) {
            error.function = kFunction;
            return error;
        }
        if (const auto* add = std::get_if<AddProposal>(&cached.proposal.content)) {
            std::uint64_t user_id = 0;
            if (!user_id_of(add->key_package.leaf_node, user_id))
                return invalid_input(kFunction, "An Add's credential is not an 8-byte user id");
            if (user_id != own_user_id_ && recognised.count(user_id) == 0) {
                return refused(kFunction, "An Add names user " + std::to_string(user_id) +
                                              ", who is not in the voice channel");
            }
        }
        const bool known = std::any_of(proposals_.begin(), proposals_.end(), [&](const auto& c) {
            return equal_bytes(c.ref, cached.ref);
        });
        if (!known)
            proposals_.push_back(std::move(cached));
    }
    return Error();
}

bool Session::adds_our_key_package(const PublicMessage& message) const {
    const auto* proposal = std::get_if<Proposal>(&message.content.body);
    const auto* add = proposal != nullptr ? std::get_if<AddProposal>(&proposal->content) : nullptr;
    return add != nullptr && key_package_ && add->key_package == key_package_->key_package;
}

void Session::revoke_proposals(Reader& list) {
    while (!list.empty()) {
        ByteView ref;
        if (!list.opaque(ref))
            return;
        std::erase_if(proposals_, [&](const auto& cached) { return equal_bytes(cached.ref, ref); });
    }
}

Error Session::commit_cached(std::optional<Bytes>& commit_welcome) {
    constexpr const char* kFunction = "Session.process_proposals";
    if (proposals_.empty()) {
        commit_welcome.reset();
        return Error();
    }
    CommitBundle bundle;
    if (Error error = group_->commit(proposals_, false, bundle)) {
        error.function = kFunction;
        return error;
    }
    if (Error error = check_dave_group(bundle.next, nullptr, kFunction))
        return error;
    Bytes payload = bundle.message_bytes;
    if (bundle.welcome)
        append(payload, bundle.welcome->encoded());
    // Earlier commits of this epoch stay recognisable: the gateway may still pick one of them.
    if (pending_commits_.size() == kMaxPendingCommits)
        pending_commits_.erase(pending_commits_.begin());
    pending_commits_.push_back({std::move(bundle.message_bytes), std::move(bundle.next)});
    commit_welcome = std::move(payload);
    return Error();
}

Error Session::process_proposals(ByteView payload, const std::set<std::uint64_t>& recognised,
                                 std::optional<Bytes>& commit_welcome) {
    constexpr const char* kFunction = "Session.process_proposals";
    commit_welcome.reset();
    if (!group_)
        return Error();  // no local group yet: the proposals are not for us to handle
    return guarded(kFunction, [&]() -> Error {
        Reader in(payload);
        std::uint8_t operation = 0;
        Reader list(ByteView{});
        if (!in.u8(operation) || !in.vector(list) || !in.done())
            return invalid_input(kFunction, "Malformed proposals payload");
        if (operation != kAppend && operation != kRevoke)
            return invalid_input(kFunction, "Unknown proposals operation");

        // Puts the cache and the pending commits back unless the whole operation succeeds
        // (also when a provider failure unwinds through here).
        struct Rollback {
            Session& session;
            std::vector<CachedProposal> proposals;
            std::vector<PendingCommit> commits;
            bool keep = false;
            ~Rollback() {
                if (!keep) {
                    session.proposals_ = std::move(proposals);
                    session.pending_commits_ = std::move(commits);
                }
            }
        } rollback{*this, proposals_, pending_commits_};
        Error error;
        if (operation == kAppend) {
            error = append_proposals(list, recognised);
        } else {
            revoke_proposals(list);
            if (!list.done())
                error = invalid_input(kFunction, "Malformed proposal reference");
        }
        if (!error)
            error = commit_cached(commit_welcome);
        if (error) {
            commit_welcome.reset();
            return error;
        }
        rollback.keep = true;
        return Error();
    });
}

Error Session::check_dave_group(const Group& group, const std::set<std::uint64_t>* recognised,
                                const char* function) const {
    const ExtensionList& extensions = group.context().extensions;
    std::vector<ExternalSender> senders;
    const Extension* found = find_extension(extensions, kExtensionExternalSenders);
    if (extensions.size() != 1 || found == nullptr ||
        !decode_external_senders(found->data, senders) || senders.size() != 1 ||
        !external_sender_ || senders.front() != *external_sender_) {
        return refused(function,
                       "The group does not have exactly the voice gateway as external sender");
    }
    if (!equal_bytes(group.group_id(), group_id_bytes()))
        return refused(function, "The group is not this voice channel's group");
    std::set<std::uint64_t> seen;
    for (LeafIndex leaf : group.tree().occupied_leaves()) {
        std::uint64_t user_id = 0;
        if (!user_id_of(*group.tree().leaf(leaf), user_id))
            return invalid_input(function, "A member's credential is not an 8-byte user id");
        if (!seen.insert(user_id).second) {
            return refused(function,
                           "User " + std::to_string(user_id) + " holds two leaves in the group");
        }
        if (recognised != nullptr && user_id != own_user_id_ && recognised->count(user_id) == 0)
            return refused(function, "User " + std::to_string(user_id) + " is not recognised");
    }
    return Error();
}

void Session::adopt(Group group) {
    group_ = std::move(group);
    established_ = true;
    proposals_.clear();
    pending_commits_.clear();
    key_package_.reset();
}

CommitOutcome Session::process_commit(ByteView payload, Error& error) {
    constexpr const char* kFunction = "Session.process_commit";
    error = Error();
    for (auto& pending : pending_commits_) {
        if (equal_bytes(payload, pending.message)) {
            Group next = std::move(pending.next);
            adopt(std::move(next));
            return CommitOutcome::accepted;
        }
    }
    if (!group_ || !established_)
        return CommitOutcome::ignored;
    error = guarded(kFunction, [&]() -> Error {
        MlsMessage message;
        if (!message.decode(payload))
            return invalid_input(kFunction, "Malformed commit message");
        const auto* public_message = std::get_if<PublicMessage>(&message.body);
        if (public_message == nullptr)
            return invalid_input(kFunction, "The commit is not a PublicMessage");
        const auto* commit = std::get_if<Commit>(&public_message->content.body);
        if (commit == nullptr)
            return invalid_input(kFunction, "The message is not a commit");
        for (const auto& entry : commit->proposals) {
            if (entry.proposal)
                return refused(kFunction, "The commit carries a proposal by value");
        }
        Group next;
        if (Error failure = group_->process_commit(*public_message, proposals_, next)) {
            failure.function = kFunction;
            return failure;
        }
        if (Error failure = check_dave_group(next, nullptr, kFunction))
            return failure;
        adopt(std::move(next));
        return Error();
    });
    return error ? CommitOutcome::failed : CommitOutcome::accepted;
}

Error Session::process_welcome(ByteView payload, const std::set<std::uint64_t>& recognised) {
    constexpr const char* kFunction = "Session.process_welcome";
    return guarded(kFunction, [&]() -> Error {
        Welcome welcome;
        if (payload.size() >= 2 && payload[0] == 0x00 && payload[1] == 0x01) {
            MlsMessage message;
            if (!message.decode(payload) || !std::holds_alternative<Welcome>(message.body))
                return invalid_input(kFunction, "Malformed Welcome message");
            welcome = std::get<Welcome>(std::move(message.body));
        } else {
            Reader in(payload);
            if (!welcome.decode(in) || !in.done())
                return invalid_input(kFunction, "Malformed Welcome");
        }
        if (!key_package_)
            return refused(kFunction, "There is no key package to join with");
        if (!external_sender_)
            return refused(kFunction, "The voice gateway's external sender is not known yet");
        Group joined;
        if (Error error = Group::join(welcome, *key_package_, nullptr, joined)) {
            error.function = kFunction;
            return error;
        }
        if (Error error = check_dave_group(joined, &recognised, kFunction))
            return error;
        adopt(std::move(joined));
        return Error();
    });
}

std::optional<std::uint64_t> Session::epoch() const {
    if (!group_)
        return std::nullopt;
    return group_->epoch();
}

std::map<std::uint64_t, std::uint32_t> Session::roster() const {
    std::map<std::uint64_t, std::uint32_t> out;
    if (!group_)
        return out;
    for (LeafIndex leaf : group_->tree().occupied_leaves()) {
        std::uint64_t user_id = 0;
        if (user_id_of(*group_->tree().leaf(leaf), user_id))
            out.emplace(user_id, leaf);
    }
    return out;
}

Bytes Session::epoch_authenticator() const {
    if (!group_)
        return {};
    return group_->epoch_authenticator().bytes();
}

Error Session::sender_base_secret(std::uint64_t user_id, Secret& out) const {
    constexpr const char* kFunction = "Session.sender_base_secret";
    if (!group_)
        return refused(kFunction, "There is no MLS group");
    if (roster().count(user_id) == 0)
        return refused(kFunction, "User " + std::to_string(user_id) + " is not in the group");
    return guarded(kFunction, [&]() -> Error {
        out = group_->export_secret(kSenderKeyLabel, little_endian_u64(user_id), kSenderKeySize);
        return Error();
    });
}

}  // namespace kiln::discordvoice::mls
