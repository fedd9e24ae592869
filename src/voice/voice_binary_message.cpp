// Binary voice gateway messages: the framing in front of every DAVE opcode the server sends.
//
// Invariant: the payload is a view into the message, never past its end; any input is safe.
#include "voice/voice_binary_message.hpp"

namespace kiln::discordvoice {

std::optional<VoiceBinaryMessage> parse_voice_binary_message(std::string_view message) {
    if (message.size() < kVoiceBinaryHeaderSize) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
    VoiceBinaryMessage parsed;
    parsed.sequence = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    parsed.opcode = bytes[2];
    parsed.payload = {bytes + kVoiceBinaryHeaderSize, message.size() - kVoiceBinaryHeaderSize};
    return parsed;
}

}  // namespace kiln::discordvoice
