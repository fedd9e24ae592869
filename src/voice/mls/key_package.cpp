#include "voice/mls/key_package.hpp"

#include <limits>

#include "voice/mls/cipher_suite.hpp"

namespace kiln::discordvoice::mls {
namespace {

void encode_content(const KeyPackage& key_package, Writer& out) {
    out.u16(key_package.version);
    out.u16(key_package.cipher_suite);
    out.opaque(key_package.init_key);
    key_package.leaf_node.encode(out);
    encode_extensions(out, key_package.extensions);
}

}  // namespace

void KeyPackage::encode(Writer& out) const {
    encode_content(*this, out);
    out.opaque(signature);
}

bool KeyPackage::decode(Reader& in) {
    return in.u16(version) && in.u16(cipher_suite) && in.opaque(init_key) && leaf_node.decode(in) &&
           decode_extensions(in, extensions) && in.opaque(signature);
}

Bytes KeyPackage::encoded() const {
    Writer out;
    encode(out);
    return out.take();
}

Bytes KeyPackage::to_be_signed() const {
    Writer out;
    encode_content(*this, out);
    return out.take();
}

Bytes KeyPackage::ref() const {
    return ref_hash("MLS 1.0 KeyPackage Reference", encoded());
}

bool KeyPackage::valid() const {
    return version == kProtocolVersion && cipher_suite == kCipherSuite &&
           leaf_node.source == LeafNodeSource::key_package && valid_hpke_public_key(init_key) &&
           valid_hpke_public_key(leaf_node.encryption_key) &&
           !equal_bytes(init_key, leaf_node.encryption_key) && leaf_node.verify_signature({}, 0) &&
           verify_with_label(leaf_node.signature_key, "KeyPackageTBS", to_be_signed(), signature);
}

KeyPackageBundle KeyPackageBundle::create(std::uint64_t user_id) {
    KeyPackageBundle bundle;
    bundle.init_key = HpkePrivateKey::generate();
    bundle.encryption_key = HpkePrivateKey::generate();
    bundle.signature_key = SignatureKey::generate();

    LeafNode& leaf = bundle.key_package.leaf_node;
    leaf.encryption_key = bundle.encryption_key.public_key();
    leaf.signature_key = bundle.signature_key.public_key();
    leaf.credential = Credential::for_user(user_id);
    leaf.capabilities = Capabilities::ours();
    leaf.source = LeafNodeSource::key_package;
    leaf.lifetime = {0, std::numeric_limits<std::uint64_t>::max()};
    leaf.sign(bundle.signature_key, {}, 0);

    KeyPackage& key_package = bundle.key_package;
    key_package.version = kProtocolVersion;
    key_package.cipher_suite = kCipherSuite;
    key_package.init_key = bundle.init_key.public_key();
    key_package.signature =
        bundle.signature_key.sign_with_label("KeyPackageTBS", key_package.to_be_signed());
    return bundle;
}

}  // namespace kiln::discordvoice::mls
