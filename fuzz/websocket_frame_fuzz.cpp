// Decodes arbitrary bytes as a stream of WebSocket frames, passes them through the message
// assembler with its size checks, and checks that re-encoding each decoded frame decodes to the
// same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/websocket_frame.hpp"
#include "net/websocket_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    kiln::WebSocketMessageAssembler assembler(4096, 8192);
    const kiln::WebSocketMask mask{0xA1, 0xB2, 0xC3, 0xD4};
    while (!input.empty()) {
        kiln::WebSocketFrameHeader header;
        if (kiln::parse_frame_header(input, header))
            break;
        if (assembler.check_header(header))
            break;
        std::size_t consumed = 0;
        kiln::WebSocketFrame frame;
        if (kiln::decode_frame(input, consumed, frame))
            break;
        if (consumed == 0 || consumed > input.size())
            std::abort();
        input.remove_prefix(consumed);

        const std::string wire = kiln::encode_frame(frame.opcode, frame.payload, &mask);
        std::size_t again_consumed = 0;
        kiln::WebSocketFrame again;
        if (kiln::decode_frame(wire, again_consumed, again) || again_consumed != wire.size() ||
            again.payload != frame.payload || again.opcode != (frame.opcode & 0x0F) || !again.fin) {
            std::abort();
        }

        kiln::WebSocketMessage message;
        kiln::Error error;
        const auto step = assembler.add_frame(std::move(frame), message, error);
        if (step == kiln::WebSocketMessageAssembler::Step::Close) {
            (void)kiln::websocket_close_message(message.payload,
                                                kiln::WebSocketCloseTexts::Generic);
            (void)kiln::websocket_close_message(message.payload,
                                                kiln::WebSocketCloseTexts::VoiceGateway);
        }
        if (step == kiln::WebSocketMessageAssembler::Step::Message &&
            message.payload.size() > 8192) {
            std::abort();
        }
    }
    return 0;
}
