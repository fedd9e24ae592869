#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "voice/aead_context.hpp"

namespace kiln::discordvoice {

// AES-256-GCM with a 12-byte nonce and a 16-byte tag, keyed once and used for many packets.
// One object serves one thread.
class Aes256Gcm {
  public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;

    // False when the key is not 32 bytes or OpenSSL refuses it; the object is then unkeyed.
    bool set_key(std::span<const std::uint8_t> key);
    bool keyed() const { return keyed_; }

    // Writes the ciphertext, then the tag, to `out` (plaintext size + 16 bytes).
    bool seal(const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> plaintext, std::uint8_t* out);
    // Checks and opens `sealed` (ciphertext, then the tag) into `out` (sealed size - 16 bytes).
    bool open(const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> sealed, std::uint8_t* out);

  private:
    CipherContextPtr encrypt_;
    CipherContextPtr decrypt_;
    bool keyed_ = false;
};

}  // namespace kiln::discordvoice
