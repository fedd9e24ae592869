#pragma once

#include <cstdint>
#include <variant>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/commit.hpp"
#include "voice/mls/group_context.hpp"
#include "voice/mls/group_info.hpp"
#include "voice/mls/key_package.hpp"
#include "voice/mls/proposal.hpp"
#include "voice/mls/welcome.hpp"

namespace kiln::discordvoice::mls {

class SignatureKey;

enum class WireFormat : std::uint16_t {
    public_message = 1,
    private_message = 2,
    welcome = 3,
    group_info = 4,
    key_package = 5,
};

enum class ContentType : std::uint8_t { application = 1, proposal = 2, commit = 3 };

enum class SenderType : std::uint8_t {
    member = 1,
    external = 2,
    new_member_proposal = 3,
    new_member_commit = 4,
};

struct Sender {
    SenderType type = SenderType::member;
    std::uint32_t index = 0;  // leaf index (member) or sender index (external)

    bool operator==(const Sender&) const = default;
};

// FramedContent: the content of a handshake or application message and who sent it.
struct FramedContent {
    Bytes group_id;
    std::uint64_t epoch = 0;
    Sender sender;
    Bytes authenticated_data;
    std::variant<Bytes, Proposal, Commit> body;  // application data, proposal or commit

    ContentType content_type() const;
    void encode(Writer& out) const;
    bool decode(Reader& in);
};

struct FramedContentAuthData {
    Bytes signature;
    Bytes confirmation_tag;  // commits only

    void encode(Writer& out, ContentType type) const;
    bool decode(Reader& in, ContentType type);
};

struct PublicMessage {
    FramedContent content;
    FramedContentAuthData auth;
    Bytes membership_tag;  // member senders only

    void encode(Writer& out) const;
    bool decode(Reader& in);
};

// PrivateMessage: carried and re-encoded, never opened (DAVE sends handshakes in the clear).
struct PrivateMessage {
    Bytes group_id;
    std::uint64_t epoch = 0;
    ContentType content_type = ContentType::application;
    Bytes authenticated_data;
    Bytes encrypted_sender_data;
    Bytes ciphertext;

    void encode(Writer& out) const;
    bool decode(Reader& in);
};

// MLSMessage: version mls10 and one of the five wire formats.
struct MlsMessage {
    std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;

    WireFormat wire_format() const;
    void encode(Writer& out) const;
    bool decode(Reader& in);
    Bytes encoded() const;
    // Decodes a whole buffer; false when malformed or followed by extra bytes.
    bool decode(ByteView bytes);
};

// FramedContentTBS: what the content signature covers. The group context is included for
// member (and new member commit) senders and must then be given.
Bytes framed_content_tbs(WireFormat wire_format, const FramedContent& content,
                         const GroupContext* context);
// AuthenticatedContent as hashed for ProposalRefs and transcripts.
Bytes authenticated_content(WireFormat wire_format, const FramedContent& content,
                            const FramedContentAuthData& auth);
// ConfirmedTranscriptHashInput of a commit.
Bytes confirmed_transcript_input(WireFormat wire_format, const FramedContent& content,
                                 ByteView signature);
// ProposalRef of a proposal sent in a PublicMessage.
Bytes proposal_ref(const PublicMessage& message);

// Signs content as a PublicMessage would carry it.
Bytes sign_framed_content(const SignatureKey& key, const FramedContent& content,
                          const GroupContext* context);
bool verify_framed_content(ByteView signature_key, const FramedContent& content,
                           const GroupContext* context, ByteView signature);

// membership_tag = MAC(membership_key, AuthenticatedContentTBM).
Bytes membership_tag(ByteView membership_key, const FramedContent& content,
                     const FramedContentAuthData& auth, const GroupContext& context);

// A PublicMessage from a member: signed with the group context and tagged with the membership
// key. Application content cannot be sent this way; `ok` is false then.
PublicMessage protect_public(const FramedContent& content, const SignatureKey& key,
                             const GroupContext& context, ByteView membership_key,
                             ByteView confirmation_tag, bool& ok);

// Checks a member's PublicMessage: membership tag and signature. False for any other sender.
bool verify_public_from_member(const PublicMessage& message, ByteView signature_key,
                               const GroupContext& context, ByteView membership_key);

}  // namespace kiln::discordvoice::mls
