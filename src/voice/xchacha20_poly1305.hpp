#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "voice/aead_context.hpp"

namespace kiln::discordvoice {

// HChaCha20 (draft-irtf-cfrg-xchacha): the 32-byte subkey derived from `key` and a 16-byte
// input. Computed from one ChaCha20 block of OpenSSL: the input fills state words 12-15 as the
// 16-byte IV, and the constants and input words are subtracted again from keystream words 0-3
// and 12-15 (which hold the state after the rounds plus the initial state). False when OpenSSL
// fails.
bool hchacha20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 16> input,
               std::span<std::uint8_t, 32> subkey);

// AEAD_XChaCha20_Poly1305 (draft-irtf-cfrg-xchacha) on OpenSSL's ChaCha20 and
// ChaCha20-Poly1305: the subkey is HChaCha20 of the key and the first 16 nonce bytes, and the
// ChaCha20-Poly1305 nonce is four zero bytes and the last 8 nonce bytes. Same interface as
// Aes256Gcm, with a 24-byte nonce. One object serves one thread.
class XChaCha20Poly1305 {
  public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kNonceSize = 24;
    static constexpr std::size_t kTagSize = 16;

    XChaCha20Poly1305();
    ~XChaCha20Poly1305();
    XChaCha20Poly1305(const XChaCha20Poly1305&) = delete;
    XChaCha20Poly1305& operator=(const XChaCha20Poly1305&) = delete;

    bool set_key(std::span<const std::uint8_t> key);
    bool keyed() const { return keyed_; }

    bool seal(const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> plaintext, std::uint8_t* out);
    bool open(const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> sealed, std::uint8_t* out);

  private:
    // Keys the ChaCha20-Poly1305 context for one message.
    bool start(bool encrypt, const std::uint8_t* nonce, std::span<const std::uint8_t> aad);

    std::array<std::uint8_t, kKeySize> key_{};
    CipherContextPtr block_;  // ChaCha20, for HChaCha20
    CipherContextPtr aead_;   // ChaCha20-Poly1305
    bool keyed_ = false;
};

}  // namespace kiln::discordvoice
