#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/websocket_frame.hpp"
#include "runtime/error.hpp"

namespace kiln {

// What WebSocket::read returns: a whole data message, or the peer's close frame.
struct WebSocketMessage {
    int opcode = 0;
    std::string payload;
    bool fin = false;
};

// Which fixed texts replace the generic close message. The voice gateway's close codes
// (4003, 4004, 4006, 4016, 4017) mean something else on the main gateway, so only voice
// connections ask for them.
enum class WebSocketCloseTexts { Generic, VoiceGateway };

// The error message for a close frame with `payload`: "WebSocket closed by peer", then
// " (code)" and ": reason" when present, or the fixed text of a known voice close code.
std::string websocket_close_message(std::string_view payload, WebSocketCloseTexts texts);

// Reassembles fragmented data messages and classifies control frames, enforcing the frame and
// message size limits. Errors carry function "WebSocket.read".
class WebSocketMessageAssembler {
  public:
    enum class Step { NeedMore, Message, Ping, Pong, Close };

    explicit WebSocketMessageAssembler(std::uint64_t max_frame = kWebSocketMaxFrame,
                                       std::uint64_t max_message = kWebSocketMaxMessage)
        : max_frame_(max_frame), max_message_(max_message) {}

    // Checks a frame's header before its payload is read, so an oversized frame or message, or
    // a control frame over 125 bytes or without FIN, is refused without receiving it.
    Error check_header(const WebSocketFrameHeader& header) const;

    // Takes one complete frame. Message: `out` holds the whole message. Ping, Pong, Close: `out`
    // holds that control frame (opcode, payload, fin); a message in progress is kept. A control
    // frame that check_header would refuse is an error here too.
    Step add_frame(WebSocketFrame&& frame, WebSocketMessage& out, Error& error);

    void reset();
    bool in_progress() const { return in_progress_; }

  private:
    std::uint64_t max_frame_;
    std::uint64_t max_message_;
    bool in_progress_ = false;
    WebSocketMessage message_;
};

}  // namespace kiln
