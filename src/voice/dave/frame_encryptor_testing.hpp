#pragma once

// Test-only access to an Encryptor, for unit tests; production code never includes this header.

#include <cstdint>
#include <mutex>

#include "voice/dave/frame_encryptor.hpp"

namespace kiln::discordvoice::dave {

class EncryptorTesting {
  public:
    explicit EncryptorTesting(Encryptor& encryptor) : encryptor_(encryptor) {}

    // Moves on as if `frame_number` frames had been sent under the current ratchet, so the
    // next frame is number `frame_number` (nonce wraps and generation changes without sending
    // billions of frames).
    void skip_to_frame(std::uint64_t frame_number) {
        std::lock_guard lock(encryptor_.mutex_);
        encryptor_.frame_number_ = frame_number;
    }

  private:
    Encryptor& encryptor_;
};

}  // namespace kiln::discordvoice::dave
