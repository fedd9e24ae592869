#pragma once

#include <string_view>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/openssl_handles.hpp"

namespace kiln::discordvoice::mls {

// A DHKEM(P-256, HKDF-SHA256) private key and its public key (the suite's HPKE KEM).
class HpkePrivateKey {
  public:
    HpkePrivateKey() = default;
    // Copies share the immutable key object.
    HpkePrivateKey(const HpkePrivateKey& other)
        : key_(share_key(other.key_.get())), public_key_(other.public_key_) {}
    HpkePrivateKey& operator=(const HpkePrivateKey& other) {
        if (this != &other) {
            key_ = share_key(other.key_.get());
            public_key_ = other.public_key_;
        }
        return *this;
    }
    HpkePrivateKey(HpkePrivateKey&&) noexcept = default;
    HpkePrivateKey& operator=(HpkePrivateKey&&) noexcept = default;
    // DeriveKeyPair(ikm) with the rejection sampling of RFC 9180.
    static HpkePrivateKey derive(ByteView ikm);
    // A fresh key pair (DeriveKeyPair over random input).
    static HpkePrivateKey generate();
    // A key from its serialized private key (the 32-byte scalar); empty when out of range.
    static HpkePrivateKey from_scalar(ByteView scalar);

    bool valid() const noexcept { return key_ != nullptr; }
    const Bytes& public_key() const noexcept { return public_key_; }
    EVP_PKEY* key() const noexcept { return key_.get(); }
    // SerializePrivateKey.
    Secret scalar() const;

  private:
    EvpPkeyPtr key_;
    Bytes public_key_;
};

// HPKECiphertext on the wire.
struct HpkeCiphertext {
    Bytes kem_output;
    Bytes ciphertext;

    void encode(Writer& out) const;
    bool decode(Reader& in);
};

// HPKE base mode (RFC 9180) for DHKEM(P-256, HKDF-SHA256), HKDF-SHA256, AES-128-GCM.
namespace hpke {

struct Context {
    Secret key;
    Secret base_nonce;
    Secret exporter_secret;
};

// Encap(pkR); the ephemeral key is fresh unless one is given (test vectors). False when pkR is
// not a valid point.
bool encap(ByteView recipient_public, const HpkePrivateKey* ephemeral, Secret& shared, Bytes& enc);
// Decap(enc, skR); false when enc is not a valid point.
bool decap(ByteView enc, const HpkePrivateKey& recipient, Secret& shared);
// KeySchedule for mode_base (no PSK).
Context key_schedule_base(ByteView shared_secret, ByteView info);
// Context.Export(exporter_context, L).
Secret export_secret(const Context& context, ByteView exporter_context, std::size_t length);

// Single-shot SealBase / OpenBase (sequence number 0).
bool seal_base(ByteView recipient_public, ByteView info, ByteView aad, ByteView plaintext,
               HpkeCiphertext& out, const HpkePrivateKey* ephemeral = nullptr);
bool open_base(const HpkePrivateKey& recipient, ByteView enc, ByteView info, ByteView aad,
               ByteView ciphertext, Secret& plaintext);

}  // namespace hpke

// EncryptWithLabel / DecryptWithLabel: HPKE base mode with EncryptContext{"MLS 1.0 " + label,
// context} as info and empty AAD. False for an invalid key, point or ciphertext.
bool encrypt_with_label(ByteView public_key, std::string_view label, ByteView context,
                        ByteView plaintext, HpkeCiphertext& out);
bool decrypt_with_label(const HpkePrivateKey& key, std::string_view label, ByteView context,
                        const HpkeCiphertext& in, Secret& plaintext);

// Whether bytes are a usable HPKE public key.
bool valid_hpke_public_key(ByteView public_key);

}  // namespace kiln::discordvoice::mls
