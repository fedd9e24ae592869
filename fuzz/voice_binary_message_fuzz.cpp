// Binary voice gateway messages: any input is refused or split within its bounds, and a parsed
// message is exactly its header followed by its payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "voice/voice_binary_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const auto parsed = kiln::discordvoice::parse_voice_binary_message(message);
    if (parsed.has_value() != (size >= kiln::discordvoice::kVoiceBinaryHeaderSize)) {
        std::abort();
    }
    if (parsed && (parsed->payload.data() != data + 3 || parsed->payload.size() != size - 3 ||
                   parsed->sequence != ((data[0] << 8) | data[1]) || parsed->opcode != data[2])) {
        std::abort();
    }
    return 0;
}
