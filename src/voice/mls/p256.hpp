#pragma once

#include <cstddef>

#include "voice/mls/bytes.hpp"
#include "voice/mls/openssl_handles.hpp"

namespace kiln::discordvoice::mls {

inline constexpr std::size_t kP256ScalarSize = 32;
inline constexpr std::size_t kP256PointSize = 65;  // uncompressed: 0x04 || x || y

// The uncompressed public point s*G for a scalar in range; false otherwise.
bool p256_public_from_scalar(ByteView scalar, Bytes& public_key);

// A key pair from a scalar in range (its public point is computed); nullptr otherwise.
EvpPkeyPtr p256_key_from_scalar(ByteView scalar);

// A public key from an uncompressed point that lies on the curve; nullptr for anything else
// (wrong length or form, off the curve, the point at infinity).
EvpPkeyPtr p256_public_key(ByteView public_key);

// A fresh random key pair.
EvpPkeyPtr p256_generate();

// The uncompressed public point of a key and its private scalar.
Bytes p256_public_bytes(EVP_PKEY* key);
Secret p256_private_scalar(EVP_PKEY* key);

// ECDH: the x coordinate of d*Q (32 bytes). The peer key is validated again by the provider.
bool p256_ecdh(EVP_PKEY* private_key, EVP_PKEY* peer, Secret& shared);

}  // namespace kiln::discordvoice::mls
