#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "voice/transport_cipher.hpp"

namespace kiln {
class UdpSocket;
}

namespace kiln::discordvoice {

class DaveSession;
class VoiceEvents;

// The receiving half of a voice connection, on the voice thread alone: takes the datagrams that
// wait on the UDP socket, opens them, end-to-end decrypts them while DAVE is active and hands
// the Opus frames to the Lua thread. Datagrams that are too short, fail authentication, come
// from our own SSRC or cannot be decrypted are dropped without a word. The receive and scratch
// buffers are reused for every packet.
class VoiceReceiver {
  public:
    // At most this many datagrams are taken per turn, so the voice gateway is served in between.
    static constexpr std::size_t kMaxPerTurn = 64;
    static constexpr std::size_t kBufferSize = 2048;

    explicit VoiceReceiver(DaveSession& dave);

    // Session Description. Keys shorter than 32 bytes leave no key (nothing is received).
    void set_key(TransportMode mode, std::span<const std::uint8_t> key);
    void clear_key();
    bool keyed() const { return cipher_.keyed(); }
    // Ready: packets carrying our own SSRC are dropped.
    void set_own_ssrc(std::uint32_t ssrc) { own_ssrc_ = ssrc; }

    // Takes the datagrams waiting on `socket` (at most kMaxPerTurn) and handles each. Returns
    // how many were taken.
    std::size_t drain(UdpSocket& socket, VoiceEvents& events);
    // One received datagram; true when it was handed over (or would have been, had anyone been
    // listening).
    bool handle_datagram(std::span<const std::uint8_t> datagram, VoiceEvents& events);

  private:
    DaveSession& dave_;
    TransportCipher cipher_;
    std::uint32_t own_ssrc_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace kiln::discordvoice
