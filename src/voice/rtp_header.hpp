#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kiln::discordvoice {

// The fixed part of an RTP header (RFC 3550): version 2, no padding, no extension, no CSRC.
inline constexpr std::size_t kRtpHeaderSize = 12;
// Discord's payload type for Opus.
inline constexpr std::uint8_t kOpusPayloadType = 120;

// What a received RTP header says. In Discord's "rtpsize" transport modes the clear part of a
// packet is sized as in SRTP: the 12 fixed bytes, 4 per CSRC and, with the X bit, the 4-byte
// extension preamble (profile and length). The extension body that the length announces is
// encrypted with the payload and opens the decrypted bytes.
struct RtpHeader {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::uint8_t payload_type = 0;
    bool marker = false;
    std::size_t size = 0;            // the clear header: 12 + 4 x CSRC count (+ 4 with X)
    std::size_t extension_size = 0;  // the encrypted extension body: length x 4 bytes
};

// Reads the header at the start of a received packet. Nothing when the packet is shorter than
// 12 bytes, is not RTP version 2, or ends inside its CSRC list or extension preamble.
std::optional<RtpHeader> parse_rtp_header(std::span<const std::uint8_t> packet);

// Writes the 12-byte header of a sent Opus packet: 0x80, 0x78, then sequence, timestamp and
// SSRC, big-endian.
void write_rtp_header(std::uint8_t* out, std::uint16_t sequence, std::uint32_t timestamp,
                      std::uint32_t ssrc);

}  // namespace kiln::discordvoice
