/*
 * Reads the big-endian close code from a WebSocket close payload and tells whether that code
 * allows resuming.
 */
#include "voice/voice_close_codes.hpp"

namespace kiln::discordvoice {
namespace {

constexpr std::uint16_t kVoiceServerCrashed = 4015;

}  // namespace

std::uint16_t close_code_of(std::string_view close_payload) {
    if (close_payload.size() < 2) {
        return 0;
    }
    // Each byte is cast to uint8_t first so a byte above 0x7F is not sign-extended; bytes 0x0F
    // 0xAF give 4015, and any reason text after them is ignored.
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(close_payload[0]) << 8) |
                                      static_cast<std::uint8_t>(close_payload[1]));
}

bool is_resumable_close(std::uint16_t code) {
    return code == kVoiceServerCrashed;
}

}  // namespace kiln::discordvoice
