#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::discordvoice {

// The transport encryption modes Discord still offers. Both are "rtpsize" AEAD modes with the
// same packet layout: clear RTP header, ciphertext, 16-byte tag, 4-byte nonce counter.
// XChaCha20-Poly1305 is the one every client must support; AES-256-GCM is preferred, and a
// voice server may leave it out of its offer.
enum class TransportMode {
    Aes256GcmRtpSize,
    XChaCha20Poly1305RtpSize,
};

// "aead_aes256_gcm_rtpsize", "aead_xchacha20_poly1305_rtpsize".
std::string_view transport_mode_name(TransportMode mode);
std::optional<TransportMode> transport_mode_from_name(std::string_view name);

// The mode to select from Ready's "modes": AES-256-GCM when offered, else XChaCha20-Poly1305;
// nothing when neither is offered. `offered` null (Ready without "modes") means AES-256-GCM.
std::optional<TransportMode> choose_transport_mode(const std::vector<std::string>* offered);

}  // namespace kiln::discordvoice
