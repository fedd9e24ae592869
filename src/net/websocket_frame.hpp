#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace kiln {

// RFC 6455 frame codec, independent of any stream.

enum WebSocketOpcode : int {
    kWsContinuation = 0,
    kWsText = 1,
    kWsBinary = 2,
    kWsClose = 8,
    kWsPing = 9,
    kWsPong = 10,
};

// Largest frame payload and largest reassembled message accepted from a peer.
constexpr std::uint64_t kWebSocketMaxFrame = 16 * 1024 * 1024;
constexpr std::uint64_t kWebSocketMaxMessage = 16 * 1024 * 1024;

// Largest payload of a control frame (close, ping, pong).
constexpr std::uint64_t kWebSocketMaxControlPayload = 125;

using WebSocketMask = std::array<std::uint8_t, 4>;

struct WebSocketFrame {
    bool fin = false;
    int opcode = 0;
    std::string payload;
};

struct WebSocketFrameHeader {
    bool fin = false;
    int opcode = 0;
    bool masked = false;
    WebSocketMask mask{};
    std::uint64_t payload_length = 0;
    std::size_t size = 0;  // bytes of the header itself
};

// Header size announced by the first two bytes of a frame (2, 4 or 10, plus 4 with a mask).
std::size_t websocket_header_size(std::uint8_t byte0, std::uint8_t byte1);

// Parses the header at the start of `bytes`. Missing bytes fail (function "WebSocket.decode")
// with "Incomplete frame header", "Incomplete 16-bit length", "Incomplete 64-bit length" or
// "Incomplete mask key".
Error parse_frame_header(std::string_view bytes, WebSocketFrameHeader& header);

// XORs `size` bytes with the mask, starting at mask position `offset` (mod 4).
void apply_mask(char* data, std::size_t size, const WebSocketMask& mask, std::size_t offset = 0);

// One whole frame with FIN set. With a mask key the payload is masked with it.
std::string encode_frame(int opcode, std::string_view payload, const WebSocketMask* mask);
// One whole frame with FIN set; `mask` draws a fresh random mask key for it.
std::string encode_frame(int opcode, std::string_view payload, bool mask);

// Decodes the frame at the start of `bytes` (unmasking its payload); `consumed` is its size.
// Too few bytes fail with the incomplete-header messages above or "Incomplete payload".
Error decode_frame(std::string_view bytes, std::size_t& consumed, WebSocketFrame& frame);

}  // namespace kiln
