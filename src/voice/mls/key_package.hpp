#pragma once

#include <cstdint>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/extension.hpp"
#include "voice/mls/hpke.hpp"
#include "voice/mls/leaf_node.hpp"
#include "voice/mls/signature.hpp"

namespace kiln::discordvoice::mls {

struct KeyPackage {
    std::uint16_t version = 0;
    std::uint16_t cipher_suite = 0;
    Bytes init_key;
    LeafNode leaf_node;
    ExtensionList extensions;
    Bytes signature;

    void encode(Writer& out) const;
    bool decode(Reader& in);
    Bytes encoded() const;
    Bytes to_be_signed() const;
    // KeyPackageRef = RefHash("MLS 1.0 KeyPackage Reference", KeyPackage).
    Bytes ref() const;
    // The checks a group member makes before adding it: MLS 1.0, suite 2, a leaf node made for a
    // key package with a valid signature, a valid package signature, init key distinct from the
    // leaf's encryption key, keys that are points on the curve.
    bool valid() const;

    bool operator==(const KeyPackage&) const = default;
};

// A key package with the private keys behind it.
struct KeyPackageBundle {
    KeyPackage key_package;
    HpkePrivateKey init_key;
    HpkePrivateKey encryption_key;
    SignatureKey signature_key;

    // Fresh keys for a member whose basic credential is the user id (8 bytes, big-endian); the
    // lifetime spans the whole 64-bit range.
    static KeyPackageBundle create(std::uint64_t user_id);
};

}  // namespace kiln::discordvoice::mls
