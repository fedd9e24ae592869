/*
** Message framing: FramedContent and its authentication, PublicMessage (member and external
** senders), PrivateMessage as an opaque carrier, MLSMessage, ProposalRefs and the inputs of the
** transcript hash.
**
** Invariants: decoding accepts only the sender types, content types and wire formats of MLS 1.0;
** a PublicMessage carries a membership tag exactly when its sender is a member; only commits
** carry a confirmation tag.
*/

#include "voice/mls/framing.hpp"

#include <stdexcept>

#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/signature.hpp"

namespace kiln::discordvoice::mls {
namespace {

bool decode_sender(Reader& in, Sender& sender) {
    std::uint8_t type = 0;
    if (!in.u8(type))
        return false;
    switch (type) {
        case 1:
        case 2:
            sender.type = static_cast<SenderType>(type);
            return in.u32(sender.index);
        case 3:
        case 4:
            sender.type = static_cast<SenderType>(type);
            sender.index = 0;
            return true;
        default:
            return in.fail();
    }
}

void encode_sender(Writer& out, const Sender& sender) {
    out.u8(static_cast<std::uint8_t>(sender.type));
    if (sender.type == SenderType::member || sender.type == SenderType::external)
        out.u32(sender.index);
}

}  // namespace

ContentType FramedContent::content_type() const {
    return static_cast<ContentType>(body.index() + 1);
}

void FramedContent::encode(Writer& out) const {
    out.opaque(group_id);
    out.u64(epoch);
    encode_sender(out, sender);
    out.opaque(authenticated_data);
    out.u8(static_cast<std::uint8_t>(content_type()));
    if (const auto* data = std::get_if<Bytes>(&body)) {
        out.opaque(*data);
    } else if (const auto* proposal = std::get_if<Proposal>(&body)) {
        proposal->encode(out);
    } else {
        std::get<Commit>(body).encode(out);
    }
}

bool FramedContent::decode(Reader& in) {
    std::uint8_t type = 0;
    if (!in.opaque(group_id) || !in.u64(epoch) || !decode_sender(in, sender) ||
        !in.opaque(authenticated_data) || !in.u8(type)) {
        return false;
    }
    switch (type) {
        case 1: {
            Bytes data;
            if (!in.opaque(data))
                return false;
            body = std::move(data);
            return true;
        }
        case 2: {
            Proposal proposal;
            if (!proposal.decode(in))
                return false;
            body = std::move(proposal);
            return true;
        }
        case 3: {
            Commit commit;
            if (!commit.decode(in))
                return false;
            body = std::move(commit);
            return true;
        }
        default:
            return in.fail();
    }
}

void FramedContentAuthData::encode(Writer& out, ContentType type) const {
    out.opaque(signature);
    if (type == ContentType::commit)
        out.opaque(confirmation_tag);
}

bool FramedContentAuthData::decode(Reader& in, ContentType type) {
    if (!in.opaque(signature))
        return false;
    confirmation_tag.clear();
    if (type == ContentType::commit)
        return in.opaque(confirmation_tag);
    return true;
}

void PublicMessage::encode(Writer& out) const {
    content.encode(out);
    auth.encode(out, content.content_type());
    if (content.sender.type == SenderType::member)
        out.opaque(membership_tag);
}

bool PublicMessage::decode(Reader& in) {
    if (!content.decode(in) || !auth.decode(in, content.content_type()))
        return false;
    membership_tag.clear();
    if (content.sender.type == SenderType::member)
        return in.opaque(membership_tag);
    return true;
}

void PrivateMessage::encode(Writer& out) const {
    out.opaque(group_id);
    out.u64(epoch);
    out.u8(static_cast<std::uint8_t>(content_type));
    out.opaque(authenticated_data);
    out.opaque(encrypted_sender_data);
    out.opaque(ciphertext);
}

bool PrivateMessage::decode(Reader& in) {
    std::uint8_t type = 0;
    if (!in.opaque(group_id) || !in.u64(epoch) || !in.u8(type))
        return false;
    if (type < 1 || type > 3)
        return in.fail();
    content_type = static_cast<ContentType>(type);
    return in.opaque(authenticated_data) && in.opaque(encrypted_sender_data) &&
           in.opaque(ciphertext);
}

WireFormat MlsMessage::wire_format() const {
    return static_cast<WireFormat>(body.index() + 1);
}

void MlsMessage::encode(Writer& out) const {
    out.u16(kProtocolVersion);
    out.u16(static_cast<std::uint16_t>(wire_format()));
    std::visit([&](const auto& value) { value.encode(out); }, body);
}

bool MlsMessage::decode(Reader& in) {
    std::uint16_t version = 0;
    std::uint16_t format = 0;
    if (!in.u16(version) || !in.u16(format))
        return false;
    if (version != kProtocolVersion)
        return in.fail();
    auto read = [&](auto value) {
        if (!value.decode(in))
            return false;
        body = std::move(value);
        return true;
    };
    switch (static_cast<WireFormat>(format)) {
        case WireFormat::public_message:
            return read(PublicMessage{});
        case WireFormat::private_message:
            return read(PrivateMessage{});
        case WireFormat::welcome:
            return read(Welcome{});
        case WireFormat::group_info:
            return read(GroupInfo{});
        case WireFormat::key_package: {
            if (!read(KeyPackage{}))
                return false;
            // The key package must speak the message's version.
            return std::get<KeyPackage>(body).version == version || in.fail();
        }
    }
    return in.fail();
}

Bytes MlsMessage::encoded() const {
    Writer out;
    encode(out);
    return out.take();
}

bool MlsMessage::decode(ByteView bytes) {
    Reader in(bytes);
    return decode(in) && in.done();
}

Bytes framed_content_tbs(WireFormat wire_format, const FramedContent& content,
                         const GroupContext* context) {
    Writer out;
    out.u16(kProtocolVersion);
    out.u16(static_cast<std::uint16_t>(wire_format));
    content.encode(out);
    const SenderType sender = content.sender.type;
    if (sender == SenderType::member || sender == SenderType::new_member_commit) {
        if (context == nullptr)
            throw std::logic_error("member content is signed with its group context");
        context->encode(out);
    }
    return out.take();
}

Bytes authenticated_content(WireFormat wire_format, const FramedContent& content,
                            const FramedContentAuthData& auth) {
    Writer out;
    out.u16(static_cast<std::uint16_t>(wire_format));
    content.encode(out);
    auth.encode(out, content.content_type());
    return out.take();
}

Bytes confirmed_transcript_input(WireFormat wire_format, const FramedContent& content,
                                 ByteView signature) {
    Writer out;
    out.u16(static_cast<std::uint16_t>(wire_format));
    content.encode(out);
    out.opaque(signature);
    return out.take();
}

Bytes proposal_ref(const PublicMessage& message) {
    return ref_hash(
        "MLS 1.0 Proposal Reference",
        authenticated_content(WireFormat::public_message, message.content, message.auth));
}

Bytes sign_framed_content(const SignatureKey& key, const FramedContent& content,
                          const GroupContext* context) {
    return key.sign_with_label("FramedContentTBS",
                               framed_content_tbs(WireFormat::public_message, content, context));
}

bool verify_framed_content(ByteView signature_key, const FramedContent& content,
                           const GroupContext* context, ByteView signature) {
    return verify_with_label(signature_key, "FramedContentTBS",
                             framed_content_tbs(WireFormat::public_message, content, context),
                             signature);
}

Bytes membership_tag(ByteView membership_key, const FramedContent& content,
                     const FramedContentAuthData& auth, const GroupContext& context) {
    Writer input;
    input.raw(framed_content_tbs(WireFormat::public_message, content, &context));
    auth.encode(input, content.content_type());
    return mac(membership_key, input.bytes());
}

PublicMessage protect_public(const FramedContent& content, const SignatureKey& key,
                             const GroupContext& context, ByteView membership_key,
                             ByteView confirmation_tag, bool& ok) {
    PublicMessage message;
    ok = content.content_type() != ContentType::application &&
         content.sender.type == SenderType::member;
    if (!ok)
        return message;
    message.content = content;
    message.auth.signature = sign_framed_content(key, content, &context);
    if (content.content_type() == ContentType::commit)
        message.auth.confirmation_tag.assign(confirmation_tag.begin(), confirmation_tag.end());
    message.membership_tag = membership_tag(membership_key, content, message.auth, context);
    return message;
}

bool verify_public_from_member(const PublicMessage& message, ByteView signature_key,
                               const GroupContext& context, ByteView membership_key) {
    if (message.content.sender.type != SenderType::member)
        return false;
    const Bytes expected = membership_tag(membership_key, message.content, message.auth, context);
    return equal_bytes(expected, message.membership_tag) &&
           verify_framed_content(signature_key, message.content, &context, message.auth.signature);
}

}  // namespace kiln::discordvoice::mls
