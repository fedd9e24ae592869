#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "voice/rtp_header.hpp"
#include "voice/transport_cipher.hpp"

namespace kiln::discordvoice {

// Voice media packets in the "rtpsize" transport modes: the clear RTP header (the additional
// data), the encrypted payload with its 16-byte tag, and the 4 nonce bytes in the clear.
inline constexpr std::size_t kRtpTrailerSize =
    TransportCipher::kTagSize + TransportCipher::kNonceSuffixSize;
// A packet with a bare 12-byte header and an empty payload.
inline constexpr std::size_t kMinRtpPacketSize = kRtpHeaderSize + kRtpTrailerSize;

// What is sent in one packet.
struct RtpSendFields {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::uint32_t nonce = 0;  // appended least significant byte first
};

// Builds a sent packet into `out` (resized to fit; its capacity is reused): the 12-byte Opus
// header, `frame` sealed, the nonce bytes. False when encryption fails (`out` is then empty).
bool seal_rtp_packet(TransportCipher& cipher, const RtpSendFields& fields,
                     std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out);

// A received packet, opened: its header and the Opus payload, which points into the scratch
// buffer given to open_rtp_packet.
struct OpenedRtpPacket {
    RtpHeader header;
    std::span<const std::uint8_t> payload;
};

// Opens a received packet into `scratch` (resized as needed; its capacity is reused). The
// encrypted header extension body is stripped from the front of the payload. Nothing for a
// packet shorter than 32 bytes, with a header that does not parse, whose extension body is
// longer than what was encrypted, or that fails authentication.
std::optional<OpenedRtpPacket> open_rtp_packet(TransportCipher& cipher,
                                               std::span<const std::uint8_t> packet,
                                               std::vector<std::uint8_t>& scratch);

}  // namespace kiln::discordvoice
