// Sending voice frames as encrypted RTP packets.
//
// Invariants: every field is touched only under the send lock; each send_frame call that gets
// past the key check uses exactly one sequence number, one nonce and one 960-sample timestamp
// step, in the order in which packets are handed to the socket.
#include "voice/voice_sender.hpp"

#include "net/udp_socket.hpp"
#include "voice/dave/dave_session.hpp"
#include "voice/rtp_packet.hpp"
#include "voice/voice_rtp_packet.hpp"

namespace kiln::discordvoice {
namespace {

// 20 ms of 48 kHz audio per packet.
constexpr std::uint32_t kSamplesPerFrame = 960;
constexpr std::size_t kKeySize = 32;

Error play_error(std::string message) {
    return Error(kErrDiscord, "discord", "Voice.play", std::move(message));
}

}  // namespace

void VoiceSender::set_destination(std::string address, std::uint16_t port, std::uint32_t ssrc) {
    std::lock_guard lock(mutex_);
    address_ = std::move(address);
    port_ = port;
    ssrc_ = ssrc;
}

void VoiceSender::set_key(TransportMode mode, std::span<const std::uint8_t> key) {
    std::lock_guard lock(mutex_);
    key_size_ = key.size();
    if (key.size() < kKeySize || !cipher_.set_key(mode, key)) {
        cipher_.set_key(mode, {});
    }
}

void VoiceSender::clear_key() {
    std::lock_guard lock(mutex_);
    key_size_ = 0;
    cipher_.set_key(cipher_.mode(), {});
}

Error VoiceSender::send_frame(std::span<const std::uint8_t> frame) {
    std::lock_guard lock(mutex_);
    if (key_size_ < kKeySize) {
        return play_error("Missing secret key");
    }
    if (dave_.protocol_version() != 0) {
        frame = dave_.encrypt(ssrc_, frame);
        if (frame.empty()) {
            frame = std::span<const std::uint8_t>(kOpusSilenceFrame);
        }
    }
    RtpSendFields fields;
    fields.sequence = sequence_++;
    fields.nonce = nonce_++;
    fields.timestamp = timestamp_;
    fields.ssrc = ssrc_;
    timestamp_ += kSamplesPerFrame;
    if (!seal_rtp_packet(cipher_, fields, frame, packet_)) {
        return play_error(cipher_.mode() == TransportMode::Aes256GcmRtpSize
                              ? "AES-GCM encrypt failed"
                              : "XChaCha20-Poly1305 encrypt failed");
    }
    return socket_.send_to(address_, port_, packet_.data(), packet_.size());
}

VoiceSender::Counters VoiceSender::counters() {
    std::lock_guard lock(mutex_);
    return {sequence_, timestamp_, nonce_};
}

}  // namespace kiln::discordvoice
