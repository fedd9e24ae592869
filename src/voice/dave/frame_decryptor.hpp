#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/error.hpp"
#include "voice/dave/frame_cipher.hpp"
#include "voice/dave/key_ratchet.hpp"
#include "voice/dave/protocol_frame.hpp"
#include "voice/dave/replay_window.hpp"

namespace kiln::discordvoice::dave {

// One remote sender's frames, end-to-end decrypted. Codec-unaware: it opens any protocol frame
// (unencrypted ranges included) with the sender's key ratchets.
//
// - The silence frame passes as it is, always.
// - A frame that passes the protocol frame check is decrypted with the newest key ratchet
//   first, then with the older ones still kept: after a transition to a new ratchet the
//   previous ones stay usable for the expiry given (10 s by default), for frames in flight.
// - A frame that fails the check passes unchanged only while pass-through is allowed: from a
//   transition to pass-through until one away from it, and for the expiry given after that.
//   Otherwise it is refused.
// - The generation comes from the top byte of the nonce, taken as the one nearest the newest
//   generation that decrypted (so it keeps rising when the nonce wraps); a jump of more than
//   kMaxGenerationJump generations ahead is refused. Keys of older generations are kept for
//   10 s after a newer generation decrypted, then erased.
// - No (key, nonce) pair is accepted twice: replays are refused, as are frames too far behind
//   the newest one to tell (ReplayWindow::kSize frames).
//
// Thread-safe: every method takes one internal lock.
class Decryptor {
  public:
    using Clock = std::chrono::steady_clock;
    // The time source; tests pass their own.
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::seconds kTransitionExpiry{10};
    static constexpr std::chrono::seconds kGenerationExpiry{10};
    static constexpr std::uint32_t kMaxGenerationJump = 64;
    // Ratchets kept at most (the newest and those of transitions still within their expiry).
    static constexpr std::size_t kMaxKeyRatchets = 8;

    // The largest output of decrypt for a frame of `frame_size` bytes.
    static constexpr std::size_t max_plaintext_size(std::size_t frame_size) noexcept {
        return frame_size;
    }

    explicit Decryptor(Now now = &Clock::now);
    Decryptor(const Decryptor&) = delete;
    Decryptor& operator=(const Decryptor&) = delete;

    // The sender's ratchet of a new epoch becomes the first one tried; the ratchets before it
    // stay for `expiry`. A ratchet over the same base secret as one already kept (the same
    // epoch again) keeps that one, with what it remembers of accepted frames.
    void transition_to_key_ratchet(KeyRatchet ratchet, Clock::duration expiry = kTransitionExpiry);
    // Pass-through on: frames that fail the protocol frame check are taken as they are. Off:
    // they still are for `expiry` (when pass-through was allowed), then refused.
    void transition_to_passthrough(bool passthrough, Clock::duration expiry = kTransitionExpiry);

    // Writes the received frame's plaintext into `out` (resized; its capacity is reused). Fails
    // with `out` empty when the frame cannot be taken (see above); never for the silence frame.
    Error decrypt(ByteView frame, Bytes& out);

    // Whether a frame that fails the protocol frame check would pass now.
    bool passthrough_allowed() const;
    // How many key ratchets are kept now (expired ones not counted).
    std::size_t key_ratchet_count() const;

  private:
    struct GenerationCipher {
        std::uint32_t generation = 0;
        FrameCipher cipher;
        Clock::time_point expiry = Clock::time_point::max();
    };
    // One epoch's ratchet of the sender, with what decrypting under it has learnt.
    struct SenderKey {
        KeyRatchet ratchet;
        Clock::time_point expiry = Clock::time_point::max();
        ReplayWindow replay;
        bool decrypted = false;    // a frame has decrypted under it
        std::uint32_t newest = 0;  // the newest generation that decrypted
        std::vector<GenerationCipher> ciphers;
    };
    enum class Failure { none, out_of_reach, authentication, replay };

    Failure try_key(SenderKey& key, Clock::time_point now, Bytes& out);
    bool resolve_generation(const SenderKey& key, std::uint32_t top_byte,
                            std::uint32_t& generation) const;
    void drop_expired(Clock::time_point now);

    mutable std::mutex mutex_;
    Now now_;
    std::vector<SenderKey> keys_;  // oldest first
    Clock::time_point passthrough_until_ = Clock::time_point::min();
    ProtocolFrame frame_;  // scratch, reused
};

}  // namespace kiln::discordvoice::dave
