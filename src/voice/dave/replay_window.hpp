#pragma once

#include <array>
#include <cstdint>

namespace kiln::discordvoice::dave {

// Which frames of one sender key were already accepted, so none is accepted twice. Frames are
// numbered by a 64-bit counter (generation and nonce together) that rises as the sender sends.
// The window remembers the last kSize counters below the highest accepted one; anything older
// counts as seen. Fixed size; no allocation.
class ReplayWindow {
  public:
    static constexpr std::uint64_t kSize = 2048;

    // True when `counter` was accepted before or is too old to tell.
    bool seen(std::uint64_t counter) const noexcept;
    // Records `counter` as accepted.
    void accept(std::uint64_t counter) noexcept;

  private:
    static constexpr std::uint64_t kWords = kSize / 64;
    bool get(std::uint64_t counter) const noexcept;
    void set(std::uint64_t counter, bool value) noexcept;

    bool empty_ = true;
    std::uint64_t highest_ = 0;
    std::array<std::uint64_t, kWords> bits_{};  // bit (counter % kSize) for counters near highest_
};

}  // namespace kiln::discordvoice::dave
