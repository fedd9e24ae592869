#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "voice/transport_cipher.hpp"

namespace kiln {
class UdpSocket;
}

namespace kiln::discordvoice {

class DaveSession;

// The sending half of a voice connection: turns Opus frames into encrypted RTP packets and sends
// them to the voice server.
//
// Everything here is under one lock, the send lock: a frame takes its RTP sequence, timestamp
// and nonce counter, is encrypted and leaves in one step, so the counters advance once per
// packet in the order packets leave, whichever thread sends. The voice thread writes the
// destination, SSRC, key and mode under the same lock, so a Session Description that arrives
// while a sender encrypts never changes the key under it. The counters start at 0 and are never
// reset: a resumed connection continues them.
class VoiceSender {
  public:
    VoiceSender(UdpSocket& socket, DaveSession& dave) : socket_(socket), dave_(dave) {}

    // Voice thread (Ready).
    void set_destination(std::string address, std::uint16_t port, std::uint32_t ssrc);
    // Voice thread (Session Description). Keys shorter than 32 bytes leave no key.
    void set_key(TransportMode mode, std::span<const std::uint8_t> key);
    void clear_key();

    // Any thread. "Missing secret key" without a 32-byte key; with DAVE active the frame is
    // end-to-end encrypted first (silence goes out when that yields nothing); a failing
    // encryption ("AES-GCM encrypt failed", or "XChaCha20-Poly1305 encrypt failed") still uses
    // up its counters; the UDP send's failure is returned. Code 7, module "discord", function
    // "Voice.play".
    Error send_frame(std::span<const std::uint8_t> frame);

    // What the next packet will carry (tests).
    struct Counters {
        std::uint16_t sequence = 0;
        std::uint32_t timestamp = 0;
        std::uint32_t nonce = 0;
    };
    Counters counters();

  private:
    UdpSocket& socket_;
    DaveSession& dave_;
    std::mutex mutex_;  // the send lock
    std::string address_;
    std::uint16_t port_ = 0;
    std::uint32_t ssrc_ = 0;
    std::size_t key_size_ = 0;
    TransportCipher cipher_;
    std::uint16_t sequence_ = 0;
    std::uint32_t timestamp_ = 0;
    std::uint32_t nonce_ = 0;
    std::vector<std::uint8_t> packet_;  // reused for every packet
};

}  // namespace kiln::discordvoice
