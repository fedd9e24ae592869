// Receiving voice packets.
//
// Invariants: voice thread only; a payload reaches the Lua thread only after it was
// authenticated (and, with DAVE, decrypted end to end); nothing from the wire can read outside
// the datagram (rtp_packet checks every size).
#include "voice/voice_receiver.hpp"

#include "net/udp_socket.hpp"
#include "voice/dave/dave_session.hpp"
#include "voice/rtp_header.hpp"
#include "voice/rtp_packet.hpp"
#include "voice/voice_events.hpp"

namespace kiln::discordvoice {
namespace {

constexpr std::size_t kKeySize = 32;

}  // namespace

VoiceReceiver::VoiceReceiver(DaveSession& dave) : dave_(dave), buffer_(kBufferSize) {
    scratch_.reserve(kBufferSize);
}

void VoiceReceiver::set_key(TransportMode mode, std::span<const std::uint8_t> key) {
    if (key.size() < kKeySize || !cipher_.set_key(mode, key)) {
        cipher_.set_key(mode, {});
    }
}

void VoiceReceiver::clear_key() {
    cipher_.set_key(cipher_.mode(), {});
}

std::size_t VoiceReceiver::drain(UdpSocket& socket, VoiceEvents& events) {
    std::size_t taken = 0;
    while (taken < kMaxPerTurn) {
        Error error;
        const int n = socket.try_recv(buffer_.data(), buffer_.size(), error);
        if (n < 0) {
            break;
        }
        ++taken;
        handle_datagram({buffer_.data(), static_cast<std::size_t>(n)}, events);
    }
    return taken;
}

bool VoiceReceiver::handle_datagram(std::span<const std::uint8_t> datagram, VoiceEvents& events) {
    if (datagram.size() <= kRtpHeaderSize || !cipher_.keyed()) {
        return false;
    }
    // Our own packets are recognised from the clear header, before any decryption.
    const std::optional<RtpHeader> header = parse_rtp_header(datagram);
    if (!header || header->ssrc == own_ssrc_) {
        return false;
    }
    const std::optional<OpenedRtpPacket> opened = open_rtp_packet(cipher_, datagram, scratch_);
    if (!opened) {
        return false;
    }
    std::span<const std::uint8_t> opus = opened->payload;
    if (dave_.protocol_version() != 0) {
        const std::optional<std::span<const std::uint8_t>> decrypted =
            dave_.decrypt(opened->header.ssrc, opus);
        if (!decrypted) {
            return false;
        }
        opus = *decrypted;
    }
    if (events.wants_packets()) {
        VoiceRtpPacket packet;
        packet.ssrc = opened->header.ssrc;
        packet.sequence = opened->header.sequence;
        packet.timestamp = opened->header.timestamp;
        packet.opus.assign(reinterpret_cast<const char*>(opus.data()), opus.size());
        events.push_packet(std::move(packet));
    }
    return true;
}

}  // namespace kiln::discordvoice
