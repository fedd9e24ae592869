/*
 * Routes the sealing and opening of voice packets to AES-256-GCM or XChaCha20-Poly1305, according
 * to the mode stored by the last set_key. Each call widens the packet's 4-byte nonce suffix into
 * that cipher's full nonce by zero padding. seal and open return false until a set_key call has
 * succeeded.
 */
#include "voice/transport_cipher.hpp"

#include <algorithm>

namespace kiln::discordvoice {

bool TransportCipher::set_key(TransportMode mode, std::span<const std::uint8_t> key) {
    mode_ = mode;
    // keyed_ is overwritten on every call, so a rejected key leaves the object unkeyed even after
    // an earlier key was accepted.
    keyed_ = mode == TransportMode::Aes256GcmRtpSize ? aes_.set_key(key) : xchacha_.set_key(key);
    return keyed_;
}

bool TransportCipher::seal(const std::uint8_t* nonce_suffix, std::span<const std::uint8_t> aad,
                           std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
    if (!keyed_) {
        return false;
    }
    if (mode_ == TransportMode::Aes256GcmRtpSize) {
        // Zero-initialised so only the leading 4 bytes vary per packet; for example, suffix 00 00
        // 00 2A is followed by zeros up to kNonceSize.
        std::uint8_t nonce[Aes256Gcm::kNonceSize] = {};
        std::copy(nonce_suffix, nonce_suffix + kNonceSuffixSize, nonce);
        return aes_.seal(nonce, aad, plaintext, out);
    }
    std::uint8_t nonce[XChaCha20Poly1305::kNonceSize] = {};
    std::copy(nonce_suffix, nonce_suffix + kNonceSuffixSize, nonce);
    return xchacha_.seal(nonce, aad, plaintext, out);
}

bool TransportCipher::open(const std::uint8_t* nonce_suffix, std::span<const std::uint8_t> aad,
                           std::span<const std::uint8_t> sealed, std::uint8_t* out) {
    if (!keyed_) {
        return false;
    }
    // Nonces are built exactly as in seal, so a packet opens only under the same mode and suffix
    // it was sealed with.
    if (mode_ == TransportMode::Aes256GcmRtpSize) {
        std::uint8_t nonce[Aes256Gcm::kNonceSize] = {};
        std::copy(nonce_suffix, nonce_suffix + kNonceSuffixSize, nonce);
        return aes_.open(nonce, aad, sealed, out);
    }
    std::uint8_t nonce[XChaCha20Poly1305::kNonceSize] = {};
    std::copy(nonce_suffix, nonce_suffix + kNonceSuffixSize, nonce);
    return xchacha_.open(nonce, aad, sealed, out);
}

}  // namespace kiln::discordvoice
