#include "net/websocket_message.hpp"

namespace kiln {
namespace {

Error read_error(std::string message) {
    return Error(kErrWebSocket, "websocket", "WebSocket.read", std::move(message));
}

bool is_control(int opcode) {
    return opcode >= 8;
}

const char* voice_close_text(unsigned code) {
    switch (code) {
        case 4003:
            return "Voice payload sent before identify (close 4003)";
        case 4004:
            return "Voice authentication failed (close 4004)";
        case 4006:
            return "Voice session is no longer valid (close 4006)";
        case 4016:
            return "Discord rejected the voice encryption mode (close 4016)";
        case 4017:
            return "Discord requires DAVE end-to-end encryption for this voice channel (close "
                   "4017)";
        default:
            return nullptr;
    }
}

}  // namespace

std::string websocket_close_message(std::string_view payload, WebSocketCloseTexts texts) {
    std::string message = "WebSocket closed by peer";
    if (payload.size() < 2)
        return message;
    const unsigned code = (static_cast<unsigned>(static_cast<std::uint8_t>(payload[0])) << 8) |
                          static_cast<std::uint8_t>(payload[1]);
    if (texts == WebSocketCloseTexts::VoiceGateway) {
        if (const char* text = voice_close_text(code))
            return text;
    }
    message += " (" + std::to_string(code) + ")";
    if (payload.size() > 2) {
        message += ": ";
        message.append(payload.substr(2));
    }
    return message;
}

Error WebSocketMessageAssembler::check_header(const WebSocketFrameHeader& header) const {
    // RFC 6455 5.5: control frames carry at most 125 bytes and are never fragmented. A peer
    // that breaks this is refused before its payload is read (and a huge ping never echoed).
    if (is_control(header.opcode)) {
        if (header.payload_length > kWebSocketMaxControlPayload)
            return read_error("WebSocket control frame exceeds 125 bytes");
        if (!header.fin)
            return read_error("Fragmented WebSocket control frame");
    }
    if (header.payload_length > max_frame_)
        return read_error("WebSocket frame exceeds 16 MiB");
    if (header.opcode != kWsContinuation && !is_control(header.opcode) &&
        header.payload_length > max_message_) {
        return read_error("WebSocket message exceeds 16 MiB");
    }
    if (header.opcode == kWsContinuation && in_progress_ &&
        header.payload_length > max_message_ - message_.payload.size()) {
        return read_error("WebSocket message exceeds 16 MiB");
    }
    return {};
}

WebSocketMessageAssembler::Step WebSocketMessageAssembler::add_frame(WebSocketFrame&& frame,
                                                                     WebSocketMessage& out,
                                                                     Error& error) {
    error = {};
    if (is_control(frame.opcode) &&
        (frame.payload.size() > kWebSocketMaxControlPayload || !frame.fin)) {
        // Frames that skipped check_header are held to the same rule.
        error = frame.fin ? read_error("WebSocket control frame exceeds 125 bytes")
                          : read_error("Fragmented WebSocket control frame");
        return Step::NeedMore;
    }
    if (is_control(frame.opcode)) {
        out = WebSocketMessage{frame.opcode, std::move(frame.payload), frame.fin};
        switch (frame.opcode) {
            case kWsPing:
                return Step::Ping;
            case kWsPong:
                return Step::Pong;
            case kWsClose:
                return Step::Close;
            default:
                return Step::NeedMore;  // reserved control opcodes are skipped
        }
    }
    if (frame.opcode == kWsContinuation) {
        if (!in_progress_) {
            error = read_error("Unexpected continuation frame");
            return Step::NeedMore;
        }
        if (frame.payload.size() > max_message_ - message_.payload.size()) {
            reset();
            error = read_error("WebSocket message exceeds 16 MiB");
            return Step::NeedMore;
        }
        message_.payload.append(frame.payload);
    } else {
        // A new data frame starts a new message; one left unfinished is dropped.
        message_ = WebSocketMessage{frame.opcode, std::move(frame.payload), false};
        in_progress_ = true;
    }
    if (!frame.fin)
        return Step::NeedMore;
    out = std::move(message_);
    out.fin = true;
    reset();
    return Step::Message;
}

void WebSocketMessageAssembler::reset() {
    in_progress_ = false;
    message_ = WebSocketMessage{};
}

}  // namespace kiln
