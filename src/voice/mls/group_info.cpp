#include "voice/mls/group_info.hpp"

#include "voice/mls/signature.hpp"

namespace kiln::discordvoice::mls {
namespace {

void encode_content(const GroupInfo& info, Writer& out) {
    info.group_context.encode(out);
    encode_extensions(out, info.extensions);
    out.opaque(info.confirmation_tag);
    out.u32(info.signer);
}

}  // namespace

void GroupInfo::encode(Writer& out) const {
    encode_content(*this, out);
    out.opaque(signature);
}

bool GroupInfo::decode(Reader& in) {
    return group_context.decode(in) && decode_extensions(in, extensions) &&
           in.opaque(confirmation_tag) && in.u32(signer) && in.opaque(signature);
}

Bytes GroupInfo::to_be_signed() const {
    Writer out;
    encode_content(*this, out);
    return out.take();
}

void GroupInfo::sign(const SignatureKey& key) {
    signature = key.sign_with_label("GroupInfoTBS", to_be_signed());
}

bool GroupInfo::verify(ByteView signer_public_key) const {
    return verify_with_label(signer_public_key, "GroupInfoTBS", to_be_signed(), signature);
}

}  // namespace kiln::discordvoice::mls
