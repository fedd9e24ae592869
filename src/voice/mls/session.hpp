#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"
#include "voice/mls/bytes.hpp"
#include "voice/mls/extension.hpp"
#include "voice/mls/group.hpp"
#include "voice/mls/key_package.hpp"

namespace kiln::discordvoice::mls {

// What became of a commit handed to Session::process_commit.
enum class CommitOutcome {
    accepted,  // the group moved to the next epoch
    ignored,   // we have no established group and it is not our own commit
    failed,    // malformed or invalid: the caller reports it and starts over
};

// The MLS side of one DAVE voice session: one group for one voice channel, with the voice
// gateway as its single external sender. It answers the binary DAVE opcodes:
//   op 25 external sender  -> set_external_sender
//   op 26 key package      <- key_package
//   op 27 proposals        -> process_proposals, whose result is the op 28 payload
//   op 29 commit           -> process_commit
//   op 30 welcome          -> process_welcome
// and exports each member's sender key base secret for the frame ratchets.
//
// DAVE's rules are enforced here: the group must carry exactly the external sender of op 25;
// proposals must come from it and be Add or Remove; an Add must name a recognised user; no user
// may hold two leaves; commits may only reference cached proposals; a commit while we have no
// established group is ignored unless it is our own. Every failing call leaves the state as it
// was. Not thread-safe: callers serialise access.
class Session {
  public:
    // The exporter label of the sender key base secrets.
    static constexpr std::string_view kSenderKeyLabel = "Discord Secure Frames v0";
    static constexpr std::size_t kSenderKeySize = 16;

    // Starts over for a protocol version (1 is the only MLS version; 0 means no MLS), the group
    // (the voice channel id, as 8 big-endian bytes) and our user id. Drops the group, cached
    // proposals, pending commit and key package; keeps the external sender.
    Error init(std::uint16_t protocol_version, std::uint64_t group_id, std::uint64_t own_user_id);
    // Drops everything, the external sender included.
    void reset();

    // A fresh KeyPackage (new init, encryption and signature keys) for op 26, encoded bare.
    // It replaces the previous one and, unless a group is established, our local group too.
    Error key_package(Bytes& out);

    // op 25: ExternalSender { SignaturePublicKey signature_key; Credential credential; }.
    Error set_external_sender(ByteView payload);

    // op 27: ProposalsOperationType (0 append, 1 revoke) followed by MLSMessage
    // proposal_messages<V> or ProposalRef proposal_refs<V>. `recognised` holds the user ids that
    // may be added (our own id counts as recognised). When proposals remain cached afterwards,
    // `commit_welcome` receives the op 28 payload: our commit (an MLSMessage) followed, when it
    // adds members, by the Welcome (bare). Without a local group the proposals are ignored.
    Error process_proposals(ByteView payload, const std::set<std::uint64_t>& recognised,
                            std::optional<Bytes>& commit_welcome);

    // op 29 (after the transition id): an MLSMessage commit.
    CommitOutcome process_commit(ByteView payload, Error& error);

    // op 30 (after the transition id): a Welcome, bare or as an MLSMessage. Every member of the
    // group joined must be a recognised user.
    Error process_welcome(ByteView payload, const std::set<std::uint64_t>& recognised);

    std::uint16_t protocol_version() const noexcept { return protocol_version_; }
    std::uint64_t own_user_id() const noexcept { return own_user_id_; }
    // A group exists (our local one at epoch 0, or an established one).
    bool has_group() const noexcept { return group_.has_value(); }
    // The group was established by a commit or a Welcome.
    bool established() const noexcept { return established_; }
    std::optional<std::uint64_t> epoch() const;
    // Members by user id, with their leaf index.
    std::map<std::uint64_t, std::uint32_t> roster() const;
    // The epoch authenticator of the current epoch (empty without a group).
    Bytes epoch_authenticator() const;
    // MLS-Exporter("Discord Secure Frames v0", little-endian 64-bit user id, 16) for a member of
    // the current group; an error when there is no group or the user is not a member.
    Error sender_base_secret(std::uint64_t user_id, Secret& out) const;

  private:
    struct PendingCommit {
        Bytes message;
        Group next;
    };

    // Our group at epoch 0 for a key package and external sender (nothing when one is missing).
    Error make_local_group(const KeyPackageBundle* key_package,
                           const ExternalSender* external_sender, std::optional<Group>& out) const;
    void replace_local_group(std::optional<Group> group);
    Error append_proposals(Reader& list, const std::set<std::uint64_t>& recognised);
    void revoke_proposals(Reader& list);
    bool adds_our_key_package(const PublicMessage& message) const;
    Error commit_cached(std::optional<Bytes>& commit_welcome);
    Error check_dave_group(const Group& group, const std::set<std::uint64_t>* recognised,
                           const char* function) const;
    Bytes group_id_bytes() const;
    void adopt(Group group);

    std::uint16_t protocol_version_ = 0;
    std::uint64_t group_id_ = 0;
    std::uint64_t own_user_id_ = 0;
    std::optional<ExternalSender> external_sender_;
    std::optional<KeyPackageBundle> key_package_;
    std::optional<Group> group_;
    bool established_ = false;
    std::vector<CachedProposal> proposals_;
    std::vector<PendingCommit> pending_commits_;
};

// The user id a member's basic credential carries (8 bytes, big-endian).
bool user_id_of(const LeafNode& leaf, std::uint64_t& user_id);

}  // namespace kiln::discordvoice::mls
