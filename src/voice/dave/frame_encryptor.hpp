#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "runtime/error.hpp"
#include "voice/dave/frame_cipher.hpp"
#include "voice/dave/key_ratchet.hpp"
#include "voice/dave/protocol_frame.hpp"

namespace kiln::discordvoice::dave {

// Our own Opus frames, end-to-end encrypted with our sender key ratchet. Opus frames are
// encrypted whole (no unencrypted ranges) with empty additional data:
//
//   ciphertext | 8-byte tag | ULEB128 nonce | supplemental size | FA FA
//
// The nonce counts frames from 0 for each new ratchet; its top byte is the low byte of the key
// generation, and the generation keeps rising when the 32-bit nonce wraps (generation = frame
// number >> 24). The silence frame always leaves unencrypted, and in pass-through mode (the
// initial mode, and the mode of calls without end-to-end encryption) every frame does.
//
// Thread-safe: encrypt runs on whichever thread sends while the voice thread replaces the
// ratchet or switches pass-through; one internal lock orders them, so each frame is encrypted
// wholly under one state.
class Encryptor {
  public:
    // The largest output of encrypt for a frame of `frame_size` bytes.
    static constexpr std::size_t max_ciphertext_size(std::size_t frame_size) noexcept {
        return frame_size + kMaxOpusSupplementalSize;
    }

    Encryptor() = default;
    Encryptor(const Encryptor&) = delete;
    Encryptor& operator=(const Encryptor&) = delete;

    // Installs the ratchet of a new epoch: frames count from 0 again under its keys. A ratchet
    // over the same base secret as the current one (the same epoch again) changes nothing, so
    // no nonce is ever used twice under one key. Pass-through mode is left as it is.
    void set_key_ratchet(KeyRatchet ratchet);
    // Drops the ratchet and the key in use (a new group is coming): frames are refused, unless
    // in pass-through mode, until the next set_key_ratchet.
    void clear_key_ratchet();
    // Pass-through on: frames leave as they are. Off: frames are encrypted (and refused while
    // there is no ratchet).
    void set_passthrough(bool passthrough);

    bool passthrough() const;
    bool has_key_ratchet() const;

    // Writes the frame to send into `out` (resized; its capacity is reused): the silence frame
    // and, in pass-through mode, any frame unchanged; otherwise the encrypted frame. Fails
    // (with `out` empty) without a ratchet and when the ratchet is used up.
    Error encrypt(ByteView frame, Bytes& out);

  private:
    friend class EncryptorTesting;

    Error encrypt_locked(ByteView frame, Bytes& out);
    Error use_generation(std::uint32_t generation);

    mutable std::mutex mutex_;
    bool passthrough_ = true;
    KeyRatchet ratchet_;
    FrameCipher cipher_;  // the key of cipher_generation_, when ready
    std::uint32_t cipher_generation_ = 0;
    std::uint64_t frame_number_ = 0;  // of the next frame under ratchet_
};

}  // namespace kiln::discordvoice::dave
