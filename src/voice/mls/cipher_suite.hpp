#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "voice/mls/bytes.hpp"

namespace kiln::discordvoice::mls {

// MLS_128_DHKEMP256_AES128GCM_SHA256_P256, the one cipher suite this library speaks.
inline constexpr std::uint16_t kCipherSuite = 2;
inline constexpr std::uint16_t kProtocolVersion = 1;  // mls10
inline constexpr std::size_t kHashSize = 32;          // SHA-256, KDF.Nh
inline constexpr std::size_t kAeadKeySize = 16;       // AES-128-GCM, AEAD.Nk
inline constexpr std::size_t kAeadNonceSize = 12;     // AEAD.Nn
inline constexpr std::size_t kAeadTagSize = 16;

// A failure inside the cryptographic provider itself (allocation, a missing algorithm), never
// caused by input. Library entry points turn it into an Error.
class CryptoFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// SHA-256.
Bytes hash(ByteView data);
// HMAC-SHA256, the suite's MAC.
Bytes mac(ByteView key, ByteView data);

// HKDF-SHA256 (RFC 5869).
Secret hkdf_extract(ByteView salt, ByteView ikm);
Secret hkdf_expand(ByteView prk, ByteView info, std::size_t length);

// ExpandWithLabel(Secret, Label, Context, Length) with "MLS 1.0 " prefixed to the label.
Secret expand_with_label(ByteView secret, std::string_view label, ByteView context,
                         std::uint16_t length);
// DeriveSecret(Secret, Label) = ExpandWithLabel(Secret, Label, "", KDF.Nh).
Secret derive_secret(ByteView secret, std::string_view label);
// DeriveTreeSecret: the generation as a big-endian uint32 context.
Secret derive_tree_secret(ByteView secret, std::string_view label, std::uint32_t generation,
                          std::uint16_t length);
// RefHash(label, value) = Hash(RefHashInput); the label is used as given.
Bytes ref_hash(std::string_view label, ByteView value);

// AES-128-GCM; the output is the ciphertext followed by the 16-byte tag.
Bytes aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// False when the tag does not verify or the input is shorter than a tag.
bool aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed, Secret& plaintext);

// n bytes from the system's secure generator.
Secret random_secret(std::size_t n);

}  // namespace kiln::discordvoice::mls
