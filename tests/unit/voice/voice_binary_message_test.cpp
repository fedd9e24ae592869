// The framing of binary voice gateway messages: sequence, opcode, payload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voice/voice_binary_message.hpp"

namespace kiln::discordvoice {
namespace {

// One message and what parsing must give; sequence, opcode and payload are checked only when it
// parses.
struct FramingCase {
    std::string message;
    bool parses;
    std::uint16_t sequence;
    std::uint8_t opcode;
    std::vector<std::uint8_t> payload;
};

TEST(VoiceBinaryMessage, ReadsTheSequenceOpcodeAndPayload) {
    // Two sequence bytes and an opcode are the least that parses: 3 bytes give an empty payload,
    // while 2 or 0 bytes are refused; the first case reads sequence 5, opcode 25 and a 2-byte
    // payload.
    const FramingCase cases[] = {
        {std::string("\x00\x05\x19\x01\x02", 5), true, 5, 25, {0x01, 0x02}},
        // Big-endian sequence; an opcode alone has an empty payload.
        {std::string("\xFF\xFE\x1D", 3), true, 0xFFFE, 29, {}},
        {std::string("\x01\x00\x1E\x00", 4), true, 256, 30, {0x00}},
        {std::string("\x00\x05", 2), false, 0, 0, {}},
        {std::string(), false, 0, 0, {}},
    };
    for (const FramingCase& c : cases) {
        // The cases have no names, so the message size tells them apart in failure output.
        SCOPED_TRACE(c.message.size());
        const auto parsed = parse_voice_binary_message(c.message);
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (parsed) {
            EXPECT_EQ(parsed->sequence, c.sequence);
            EXPECT_EQ(parsed->opcode, c.opcode);
            EXPECT_EQ(std::vector<std::uint8_t>(parsed->payload.begin(), parsed->payload.end()),
                      c.payload);
        }
    }
}

}  // namespace
}  // namespace kiln::discordvoice
