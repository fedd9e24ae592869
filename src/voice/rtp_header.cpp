#include "voice/rtp_header.hpp"

namespace kiln::discordvoice {
namespace {

constexpr std::uint8_t kVersion2 = 0x80;
constexpr std::size_t kCsrcSize = 4;
constexpr std::size_t kExtensionPreambleSize = 4;

std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t read_u32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

void write_u16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

void write_u32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<RtpHeader> parse_rtp_header(std::span<const std::uint8_t> packet) {
    if (packet.size() < kRtpHeaderSize || (packet[0] & 0xC0) != kVersion2) {
        return std::nullopt;
    }
    RtpHeader header;
    header.marker = (packet[1] & 0x80) != 0;
    header.payload_type = packet[1] & 0x7F;
    header.sequence = read_u16(&packet[2]);
    header.timestamp = read_u32(&packet[4]);
    header.ssrc = read_u32(&packet[8]);
    header.size = kRtpHeaderSize + kCsrcSize * (packet[0] & 0x0F);
    if ((packet[0] & 0x10) != 0) {
        if (packet.size() < header.size + kExtensionPreambleSize) {
            return std::nullopt;
        }
        header.extension_size = std::size_t{4} * read_u16(&packet[header.size + 2]);
        header.size += kExtensionPreambleSize;
    }
    if (packet.size() < header.size) {
        return std::nullopt;
    }
    return header;
}

void write_rtp_header(std::uint8_t* out, std::uint16_t sequence, std::uint32_t timestamp,
                      std::uint32_t ssrc) {
    out[0] = kVersion2;
    out[1] = kOpusPayloadType;
    write_u16(out + 2, sequence);
    write_u32(out + 4, timestamp);
    write_u32(out + 8, ssrc);
}

}  // namespace kiln::discordvoice
