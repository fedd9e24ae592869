#pragma once

#include <string_view>

#include "voice/mls/bytes.hpp"
#include "voice/mls/openssl_handles.hpp"

namespace kiln::discordvoice::mls {

// An ECDSA P-256 signing key (the suite's signature scheme, SHA-256, DER signatures).
class SignatureKey {
  public:
    SignatureKey() = default;
    // Copies share the immutable key object.
    SignatureKey(const SignatureKey& other)
        : key_(share_key(other.key_.get())), public_key_(other.public_key_) {}
    SignatureKey& operator=(const SignatureKey& other) {
        if (this != &other) {
            key_ = share_key(other.key_.get());
            public_key_ = other.public_key_;
        }
        return *this;
    }
    SignatureKey(SignatureKey&&) noexcept = default;
    SignatureKey& operator=(SignatureKey&&) noexcept = default;
    // A fresh random key.
    static SignatureKey generate();
    // A key from its 32-byte private scalar; an empty key when the scalar is out of range.
    static SignatureKey from_scalar(ByteView scalar);

    bool valid() const noexcept { return key_ != nullptr; }
    // The uncompressed public point, as SignaturePublicKey carries it.
    const Bytes& public_key() const noexcept { return public_key_; }

    // SignWithLabel(key, label, content): ECDSA over SignContent{"MLS 1.0 " + label, content}.
    Bytes sign_with_label(std::string_view label, ByteView content) const;

  private:
    EvpPkeyPtr key_;
    Bytes public_key_;
};

// A signature public key imported once for several verifications.
class SignatureVerifier {
  public:
    // An invalid verifier (valid() false) when the bytes are not a P-256 point.
    explicit SignatureVerifier(ByteView public_key);
    bool valid() const noexcept { return key_ != nullptr; }
    // VerifyWithLabel; false for an invalid key or a malformed or wrong signature.
    bool verify(std::string_view label, ByteView content, ByteView signature) const;

  private:
    EvpPkeyPtr key_;
};

// VerifyWithLabel; false for a malformed key or signature as for a wrong one.
bool verify_with_label(ByteView public_key, std::string_view label, ByteView content,
                       ByteView signature);

// Whether bytes are a usable P-256 signature public key.
bool valid_signature_public_key(ByteView public_key);

}  // namespace kiln::discordvoice::mls
