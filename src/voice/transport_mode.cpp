/*
 * Maps the two transport modes to and from their wire names, and picks one from the voice server's
 * offered list, preferring AES-256-GCM.
 */
#include "voice/transport_mode.hpp"

#include <algorithm>

namespace kiln::discordvoice {
namespace {

constexpr std::string_view kAes256Gcm = "aead_aes256_gcm_rtpsize";
constexpr std::string_view kXChaCha20Poly1305 = "aead_xchacha20_poly1305_rtpsize";

}  // namespace

std::string_view transport_mode_name(TransportMode mode) {
    // Any mode other than Aes256GcmRtpSize gets the XChaCha20-Poly1305 name.
    return mode == TransportMode::Aes256GcmRtpSize ? kAes256Gcm : kXChaCha20Poly1305;
}

std::optional<TransportMode> transport_mode_from_name(std::string_view name) {
    // Names must match exactly and are case-sensitive; anything else, including an empty name,
    // gives nullopt.
    if (name == kAes256Gcm) {
        return TransportMode::Aes256GcmRtpSize;
    }
    if (name == kXChaCha20Poly1305) {
        return TransportMode::XChaCha20Poly1305RtpSize;
    }
    return std::nullopt;
}

std::optional<TransportMode> choose_transport_mode(const std::vector<std::string>* offered) {
    if (offered == nullptr) {
        return TransportMode::Aes256GcmRtpSize;
    }
    // The order of this list, not the order of the offer, sets the preference: an offer listing
    // the XChaCha20 name first and the AES name second still yields Aes256GcmRtpSize. An empty
    // vector yields nullopt, unlike a null pointer.
    for (TransportMode mode :
         {TransportMode::Aes256GcmRtpSize, TransportMode::XChaCha20Poly1305RtpSize}) {
        if (std::find(offered->begin(), offered->end(), transport_mode_name(mode)) !=
            offered->end()) {
            return mode;
        }
    }
    return std::nullopt;
}

}  // namespace kiln::discordvoice
