// Sealing and opening voice media packets.
//
// Invariants: every byte read from a received packet lies inside it (header, trailer and
// extension sizes are checked before use); a payload is handed out only after authentication.
#include "voice/rtp_packet.hpp"

namespace kiln::discordvoice {

bool seal_rtp_packet(TransportCipher& cipher, const RtpSendFields& fields,
                     std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out) {
    out.resize(kRtpHeaderSize + frame.size() + kRtpTrailerSize);
    std::uint8_t* header = out.data();
    write_rtp_header(header, fields.sequence, fields.timestamp, fields.ssrc);
    std::uint8_t* nonce = out.data() + out.size() - TransportCipher::kNonceSuffixSize;
    nonce[0] = static_cast<std::uint8_t>(fields.nonce);
    nonce[1] = static_cast<std::uint8_t>(fields.nonce >> 8);
    nonce[2] = static_cast<std::uint8_t>(fields.nonce >> 16);
    nonce[3] = static_cast<std::uint8_t>(fields.nonce >> 24);
    if (!cipher.seal(nonce, {header, kRtpHeaderSize}, frame, out.data() + kRtpHeaderSize)) {
        out.clear();
        return false;
    }
    return true;
}

std::optional<OpenedRtpPacket> open_rtp_packet(TransportCipher& cipher,
                                               std::span<const std::uint8_t> packet,
                                               std::vector<std::uint8_t>& scratch) {
    if (packet.size() < kMinRtpPacketSize) {
        return std::nullopt;
    }
    std::optional<RtpHeader> header = parse_rtp_header(packet);
    if (!header || packet.size() < header->size + kRtpTrailerSize) {
        return std::nullopt;
    }
    const std::size_t sealed_size =
        packet.size() - header->size - TransportCipher::kNonceSuffixSize;
    const std::size_t plain_size = sealed_size - TransportCipher::kTagSize;
    if (header->extension_size > plain_size) {
        return std::nullopt;
    }
    // One spare byte keeps data() valid for an empty payload.
    if (scratch.size() < plain_size + 1) {
        scratch.resize(plain_size + 1);
    }
    const std::uint8_t* nonce = packet.data() + packet.size() - TransportCipher::kNonceSuffixSize;
    if (!cipher.open(nonce, packet.first(header->size), packet.subspan(header->size, sealed_size),
                     scratch.data())) {
        return std::nullopt;
    }
    OpenedRtpPacket opened;
    opened.header = *header;
    opened.payload = std::span<const std::uint8_t>(scratch.data() + header->extension_size,
                                                   plain_size - header->extension_size);
    return opened;
}

}  // namespace kiln::discordvoice
