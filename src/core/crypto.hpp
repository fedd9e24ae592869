#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kiln {

// Output of an AES-GCM operation. `ok` false means the operation failed (bad key or nonce
// length, provider failure, authentication failure, input too short); `bytes` is then empty.
struct AeadResult {
    std::vector<std::uint8_t> bytes;
    bool ok = false;
};

// n bytes from the operating system's cryptographically secure generator (through OpenSSL).
// Throws std::runtime_error("RAND_bytes failed") when the generator fails; this is not turned
// into an Error because nothing sensible can continue without randomness.
std::vector<std::uint8_t> random_bytes(std::size_t n);

// AES-GCM with a 16-byte tag; the key length (16, 24 or 32 bytes) selects the AES variant.
// Returns the ciphertext followed by the tag.
AeadResult aes_gcm_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                           std::span<const std::uint8_t> plaintext,
                           std::span<const std::uint8_t> aad);

// Opens `sealed` (ciphertext followed by its 16-byte tag). A wrong tag, key, nonce or additional
// data gives ok false. Inputs shorter than the tag fail at once.
AeadResult aes_gcm_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                           std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> aad);

}  // namespace kiln
