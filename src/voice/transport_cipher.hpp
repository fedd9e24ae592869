#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "voice/aes256_gcm.hpp"
#include "voice/transport_mode.hpp"
#include "voice/xchacha20_poly1305.hpp"

namespace kiln::discordvoice {

// The transport encryption of voice packets in the selected mode, keyed with the session's
// secret key. The AEAD nonce is the packet's 4 nonce bytes followed by zeros (8 for AES-256-GCM,
// 20 for XChaCha20-Poly1305); the tag is 16 bytes in both. One object serves one thread.
class TransportCipher {
  public:
    static constexpr std::size_t kNonceSuffixSize = 4;
    static constexpr std::size_t kTagSize = 16;

    // False for a key that is not 32 bytes; the cipher is then unkeyed.
    bool set_key(TransportMode mode, std::span<const std::uint8_t> key);
    bool keyed() const { return keyed_; }
    TransportMode mode() const { return mode_; }

    // `out` receives plaintext size + 16 bytes.
    bool seal(const std::uint8_t* nonce_suffix, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> plaintext, std::uint8_t* out);
    // `out` receives sealed size - 16 bytes; its contents mean nothing when this fails.
    bool open(const std::uint8_t* nonce_suffix, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> sealed, std::uint8_t* out);

  private:
    TransportMode mode_ = TransportMode::Aes256GcmRtpSize;
    bool keyed_ = false;
    Aes256Gcm aes_;
    XChaCha20Poly1305 xchacha_;
};

}  // namespace kiln::discordvoice
