#include "net/websocket_frame.hpp"

#include <gtest/gtest.h>

#include "net/websocket_message.hpp"

namespace kiln {
namespace {

TEST(WebSocketFrame, MaskedTextRoundTrip) {
    const std::string wire = encode_frame(kWsText, "ping", true);
    ASSERT_EQ(wire.size(), 2u + 4u + 4u);
    EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x81);
    EXPECT_EQ(static_cast<unsigned char>(wire[1]), 0x84);
    EXPECT_NE(wire.substr(6), "ping");  // masked on the wire (a zero key is 1 in 2^32)
    std::size_t consumed = 0;
    WebSocketFrame frame;
    ASSERT_FALSE(decode_frame(wire, consumed, frame));
    EXPECT_EQ(consumed, wire.size());
    EXPECT_TRUE(frame.fin);
    EXPECT_EQ(frame.opcode, kWsText);
    EXPECT_EQ(frame.payload, "ping");
}

TEST(WebSocketFrame, FreshMaskPerFrame) {
    // Two frames of one payload differ in their key (and so in their bytes).
    EXPECT_NE(encode_frame(kWsBinary, std::string(32, 'x'), true),
              encode_frame(kWsBinary, std::string(32, 'x'), true));
}

TEST(WebSocketFrame, LengthForms) {
    struct Case {
        std::size_t length;
        std::size_t header;
        unsigned char form;
    };
    for (const Case c :
         {Case{125, 2, 125}, Case{126, 4, 126}, Case{65535, 4, 126}, Case{65536, 10, 127}}) {
        const std::string payload(c.length, 'a');
        const std::string wire = encode_frame(kWsBinary, payload, false);
        EXPECT_EQ(wire.size(), c.header + c.length);
        EXPECT_EQ(static_cast<unsigned char>(wire[1]), c.form);
        std::size_t consumed = 0;
        WebSocketFrame frame;
        ASSERT_FALSE(decode_frame(wire, consumed, frame));
        EXPECT_EQ(frame.payload, payload);
        EXPECT_EQ(consumed, wire.size());
    }
}

TEST(WebSocketFrame, MaskingAtEveryOffsetAndLength) {
    const WebSocketMask mask{0x12, 0x34, 0x56, 0x78};
    for (std::size_t length = 0; length < 40; ++length) {
        std::string data(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            data[i] = static_cast<char>(i * 7);
        std::string masked = data;
        apply_mask(masked.data() + 0, 3 < length ? 3 : length, mask, 0);
        if (length > 3)
            apply_mask(masked.data() + 3, length - 3, mask, 3);
        for (std::size_t i = 0; i < length; ++i) {
            ASSERT_EQ(static_cast<unsigned char>(masked[i]),
                      static_cast<unsigned char>(data[i] ^ mask[i % 4]))
                << "length " << length << " byte " << i;
        }
    }
}

TEST(WebSocketFrame, IncompleteInput) {
    const std::string masked16 = encode_frame(kWsText, std::string(200, 'z'), true);
    const std::string long64 = encode_frame(kWsText, std::string(70000, 'z'), false);
    struct Case {
        std::string bytes;
        const char* message;
    };
    for (const Case& c : {Case{"\x81", "Incomplete frame header"},
                          Case{masked16.substr(0, 3), "Incomplete 16-bit length"},
                          Case{long64.substr(0, 9), "Incomplete 64-bit length"},
                          Case{masked16.substr(0, 6), "Incomplete mask key"},
                          Case{masked16.substr(0, masked16.size() - 1), "Incomplete payload"}}) {
        std::size_t consumed = 99;
        WebSocketFrame frame;
        const Error error = decode_frame(c.bytes, consumed, frame);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.function, "WebSocket.decode");
        EXPECT_EQ(error.code, kErrWebSocket);
        EXPECT_EQ(consumed, 0u);
    }
}

TEST(WebSocketFrame, HugeDeclaredLengthIsIncompleteNotACrash) {
    const std::string wire(
        "\x82\x7f\xff\xff\xff\xff\xff\xff\xff\xff"
        "abc",
        13);
    std::size_t consumed = 0;
    WebSocketFrame frame;
    EXPECT_EQ(decode_frame(wire, consumed, frame).message, "Incomplete payload");
}

std::string close_payload(unsigned code, std::string_view reason) {
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    payload.append(reason);
    return payload;
}

TEST(WebSocketCloseMessage, CodesReasonsAndTables) {
    struct Case {
        std::string payload;
        WebSocketCloseTexts texts;
        const char* message;
    };
    const auto voice = WebSocketCloseTexts::VoiceGateway;
    const auto generic = WebSocketCloseTexts::Generic;
    for (const Case& c : {
             Case{"", generic, "WebSocket closed by peer"},
             Case{"\x03", generic, "WebSocket closed by peer"},
             Case{close_payload(1000, ""), generic, "WebSocket closed by peer (1000)"},
             Case{close_payload(1000, "bye"), generic, "WebSocket closed by peer (1000): bye"},
             Case{close_payload(4004, "Authentication failed."), generic,
                  "WebSocket closed by peer (4004): Authentication failed."},
             Case{close_payload(4004, "x"), voice, "Voice authentication failed (close 4004)"},
             Case{close_payload(4006, ""), voice, "Voice session is no longer valid (close 4006)"},
             Case{close_payload(4003, ""), voice,
                  "Voice payload sent before identify (close 4003)"},
             Case{close_payload(4016, ""), voice,
                  "Discord rejected the voice encryption mode (close 4016)"},
             Case{
                 close_payload(4017, ""), voice,
                 "Discord requires DAVE end-to-end encryption for this voice channel (close 4017)"},
             Case{close_payload(4014, "gone"), voice, "WebSocket closed by peer (4014): gone"},
         }) {
        EXPECT_EQ(websocket_close_message(c.payload, c.texts), c.message);
    }
}

WebSocketFrame frame_of(int opcode, std::string payload, bool fin) {
    return WebSocketFrame{fin, opcode, std::move(payload)};
}

TEST(WebSocketMessageAssembler, ReassemblesAcrossControlFrames) {
    WebSocketMessageAssembler assembler;
    WebSocketMessage out;
    Error error;
    using Step = WebSocketMessageAssembler::Step;
    EXPECT_EQ(assembler.add_frame(frame_of(kWsText, "Hel", false), out, error), Step::NeedMore);
    EXPECT_EQ(assembler.add_frame(frame_of(kWsPing, "p", true), out, error), Step::Ping);
    EXPECT_EQ(out.payload, "p");
    EXPECT_EQ(assembler.add_frame(frame_of(kWsContinuation, "l", false), out, error),
              Step::NeedMore);
    EXPECT_EQ(assembler.add_frame(frame_of(kWsContinuation, "o", true), out, error), Step::Message);
    EXPECT_FALSE(error);
    EXPECT_EQ(out.opcode, kWsText);
    EXPECT_EQ(out.payload, "Hello");
    EXPECT_TRUE(out.fin);
    EXPECT_FALSE(assembler.in_progress());
}

TEST(WebSocketMessageAssembler, StrayContinuation) {
    WebSocketMessageAssembler assembler;
    WebSocketMessage out;
    Error error;
    assembler.add_frame(frame_of(kWsContinuation, "x", true), out, error);
    EXPECT_EQ(error.message, "Unexpected continuation frame");
    EXPECT_EQ(error.function, "WebSocket.read");
}

TEST(WebSocketMessageAssembler, FrameAndMessageCaps) {
    WebSocketMessageAssembler assembler(10, 16);
    WebSocketFrameHeader header;
    header.opcode = kWsBinary;
    header.payload_length = 11;
    EXPECT_EQ(assembler.check_header(header).message, "WebSocket frame exceeds 16 MiB");
    header.payload_length = 10;
    EXPECT_FALSE(assembler.check_header(header));

    WebSocketMessage out;
    Error error;
    assembler.add_frame(frame_of(kWsBinary, std::string(10, 'a'), false), out, error);
    header.opcode = kWsContinuation;
    header.payload_length = 6;
    EXPECT_FALSE(assembler.check_header(header));
    header.payload_length = 7;
    EXPECT_EQ(assembler.check_header(header).message, "WebSocket message exceeds 16 MiB");
    // Control frames between fragments do not count towards the message.
    header.opcode = kWsPing;
    header.fin = true;
    EXPECT_FALSE(assembler.check_header(header));
}

// RFC 6455 5.5: a control frame carries at most 125 bytes and is never fragmented; anything
// else is refused from its header, before the payload is read.
TEST(WebSocketMessageAssembler, ControlFramesAreShortAndWhole) {
    struct Case {
        int opcode;
        std::uint64_t length;
        bool fin;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {kWsPing, 125, true, ""},
        {kWsPing, 126, true, "WebSocket control frame exceeds 125 bytes"},
        {kWsPing, 16 * 1024 * 1024, true, "WebSocket control frame exceeds 125 bytes"},
        {kWsPong, 126, true, "WebSocket control frame exceeds 125 bytes"},
        {kWsClose, 200, true, "WebSocket control frame exceeds 125 bytes"},
        {kWsPing, 4, false, "Fragmented WebSocket control frame"},
        {kWsClose, 2, false, "Fragmented WebSocket control frame"},
        {11, 126, true, "WebSocket control frame exceeds 125 bytes"},  // reserved control opcode
        {kWsBinary, 126, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.opcode) + " " + std::to_string(c.length));
        WebSocketMessageAssembler assembler;
        WebSocketFrameHeader header;
        header.opcode = c.opcode;
        header.payload_length = c.length;
        header.fin = c.fin;
        const Error error = assembler.check_header(header);
        EXPECT_EQ(error.message, c.error);
        if (error) {
            EXPECT_EQ(error.function, "WebSocket.read");
        }

        // The assembler holds whole frames to the same rule.
        if (c.length <= 4096) {
            WebSocketMessage out;
            Error add_error;
            assembler.add_frame(frame_of(c.opcode, std::string(c.length, 'p'), c.fin), out,
                                add_error);
            EXPECT_EQ(add_error.message, c.error);
        }
    }
}

}  // namespace
}  // namespace kiln
