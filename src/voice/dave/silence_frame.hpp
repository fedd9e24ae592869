#pragma once

#include <array>
#include <cstdint>

#include "voice/mls/bytes.hpp"

namespace kiln::discordvoice::dave {

// The Opus silence frame. It is never end-to-end encrypted: senders send it as it is and
// receivers take it as it is, whatever the encryption state (the media server makes it up for
// muted sources, outside the group).
inline constexpr std::array<std::uint8_t, 3> kSilenceFrame = {0xF8, 0xFF, 0xFE};

inline bool is_silence_frame(mls::ByteView frame) noexcept {
    return frame.size() == kSilenceFrame.size() && frame[0] == kSilenceFrame[0] &&
           frame[1] == kSilenceFrame[1] && frame[2] == kSilenceFrame[2];
}

}  // namespace kiln::discordvoice::dave
