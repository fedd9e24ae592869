#pragma once

#include <cstdint>
#include <string>

namespace kiln::discordvoice {

// A received voice packet as handed to the Lua thread: who sent it, where it sits in that
// sender's stream, and the decrypted Opus bytes.
struct VoiceRtpPacket {
    std::uint32_t ssrc = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::string opus;
};

// The Opus frame of 20 ms of silence.
inline constexpr unsigned char kOpusSilenceFrame[3] = {0xF8, 0xFF, 0xFE};

}  // namespace kiln::discordvoice
