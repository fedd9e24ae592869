#include "voice/mls/leaf_node.hpp"

#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/signature.hpp"

namespace kiln::discordvoice::mls {

Capabilities Capabilities::ours() {
    Capabilities capabilities;
    capabilities.versions = {kProtocolVersion};
    capabilities.cipher_suites = {kCipherSuite};
    capabilities.credentials = {kCredentialBasic};
    return capabilities;
}

void Capabilities::encode(Writer& out) const {
    encode_u16_list(out, versions);
    encode_u16_list(out, cipher_suites);
    encode_u16_list(out, extensions);
    encode_u16_list(out, proposals);
    encode_u16_list(out, credentials);
}

bool Capabilities::decode(Reader& in) {
    return decode_u16_list(in, versions) && decode_u16_list(in, cipher_suites) &&
           decode_u16_list(in, extensions) && decode_u16_list(in, proposals) &&
           decode_u16_list(in, credentials);
}

namespace {

void encode_content(const LeafNode& leaf, Writer& out) {
    out.opaque(leaf.encryption_key);
    out.opaque(leaf.signature_key);
    leaf.credential.encode(out);
    leaf.capabilities.encode(out);
    out.u8(static_cast<std::uint8_t>(leaf.source));
    switch (leaf.source) {
        case LeafNodeSource::key_package:
            out.u64(leaf.lifetime.not_before);
            out.u64(leaf.lifetime.not_after);
            break;
        case LeafNodeSource::update:
            break;
        case LeafNodeSource::commit:
            out.opaque(leaf.parent_hash);
            break;
    }
    encode_extensions(out, leaf.extensions);
}

}  // namespace

void LeafNode::encode(Writer& out) const {
    encode_content(*this, out);
    out.opaque(signature);
}

bool LeafNode::decode(Reader& in) {
    std::uint8_t source_byte = 0;
    if (!in.opaque(encryption_key) || !in.opaque(signature_key) || !credential.decode(in) ||
        !capabilities.decode(in) || !in.u8(source_byte)) {
        return in.fail();
    }
    switch (source_byte) {
        case 1:
            source = LeafNodeSource::key_package;
            if (!in.u64(lifetime.not_before) || !in.u64(lifetime.not_after))
                return false;
            break;
        case 2:
            source = LeafNodeSource::update;
            break;
        case 3:
            source = LeafNodeSource::commit;
            if (!in.opaque(parent_hash))
                return false;
            break;
        default:
            return in.fail();
    }
    return decode_extensions(in, extensions) && in.opaque(signature);
}

Bytes LeafNode::to_be_signed(ByteView group_id, std::uint32_t leaf_index) const {
    Writer out;
    encode_content(*this, out);
    if (source != LeafNodeSource::key_package) {
        out.opaque(group_id);
        out.u32(leaf_index);
    }
    return out.take();
}

void LeafNode::sign(const SignatureKey& key, ByteView group_id, std::uint32_t leaf_index) {
    signature = key.sign_with_label("LeafNodeTBS", to_be_signed(group_id, leaf_index));
}

bool LeafNode::verify_signature(ByteView group_id, std::uint32_t leaf_index) const {
    return verify_with_label(signature_key, "LeafNodeTBS", to_be_signed(group_id, leaf_index),
                             signature);
}

}  // namespace kiln::discordvoice::mls
