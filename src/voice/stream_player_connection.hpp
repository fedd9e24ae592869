#pragma once

#include <cstdint>
#include <span>

#include "runtime/error.hpp"

namespace kiln::discordvoice {

// What a StreamPlayer needs of a voice connection: whether it can send, one Opus frame at a
// time, and the speaking flag. The voice connection is reached through this, so the player can
// also feed a recorder (tests, benchmarks). Called from the player thread: implementations take
// their own locks.
class StreamPlayerConnection {
  public:
    virtual ~StreamPlayerConnection() = default;
    virtual bool ready() const = 0;
    virtual Error send_opus(std::span<const std::uint8_t> frame) = 0;
    virtual void set_speaking(bool speaking) = 0;
};

}  // namespace kiln::discordvoice
