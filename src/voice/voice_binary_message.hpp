#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kiln::discordvoice {

// The framing of a binary message received from the voice gateway: a big-endian 16-bit sequence
// number, a one-byte opcode, then the opcode's payload.
inline constexpr std::size_t kVoiceBinaryHeaderSize = 3;

struct VoiceBinaryMessage {
    std::uint16_t sequence = 0;
    std::uint8_t opcode = 0;
    std::span<const std::uint8_t> payload;  // points into the message
};

// Reads the framing of `message`. Nothing for a message shorter than the 3-byte header.
std::optional<VoiceBinaryMessage> parse_voice_binary_message(std::string_view message);

}  // namespace kiln::discordvoice
