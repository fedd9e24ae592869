#include "net/websocket.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/url.hpp"
#include "core/websocket_accept.hpp"
#include "net/http_response_parser.hpp"
#include "net/http_syntax.hpp"
#include "net/url_redaction.hpp"
#include "net/user_agent.hpp"
#include "runtime/log.hpp"

namespace kiln {
namespace {

constexpr int kConnectTimeoutMs = 15000;
constexpr std::size_t kMaxHandshakeResponse = 65536;
constexpr std::size_t kHandshakeRead = 4096;
constexpr std::size_t kReadSize = 64 * 1024;
// After a large frame the receive buffer is given back once it is empty and above this size.
constexpr std::size_t kIdleBufferLimit = 1024 * 1024;
// A close frame is a courtesy: its send never holds close() up for longer than this.
constexpr int kCloseFrameSendTimeoutMs = 500;

Error ws_error(const char* function, std::string message) {
    return Error(kErrWebSocket, "websocket", function, std::move(message));
}

Error cancelled_connect() {
    return ws_error("WebSocket.connect", "WebSocket connect cancelled");
}

}  // namespace

WebSocket::WebSocket(WebSocketCloseTexts close_texts) : close_texts_(close_texts) {}

WebSocket::~WebSocket() {
    connected_ = false;
    stream_.close();
}

Error WebSocket::connect(const std::string& url,
                         const std::map<std::string, std::string>& extra_headers) {
    disconnect();
    pending_.clear();
    assembler_.reset();
    Error error = handshake(url, extra_headers);
    if (error) {
        stream_.disconnect();
        return error;
    }
    connected_ = true;
    // A close() that came after the last handshake read found nothing connected to send a
    // close frame on; it still ends this connection.
    if (stream_.cancelled()) {
        connected_ = false;
        return cancelled_connect();
    }
    logger().info("websocket", "Connected to " + redact_url(url));
    return {};
}

Error WebSocket::handshake(const std::string& text,
                           const std::map<std::string, std::string>& extra_headers) {
    Error error;
    const Url url = Url::parse(text, error);
    if (error)
        return error;
    if (url.scheme != "ws" && url.scheme != "wss") {
        return ws_error("WebSocket.connect", "WebSocket URL must use ws:// or wss://");
    }
    if (std::string problem = http_header_problem(extra_headers); !problem.empty())
        return ws_error("WebSocket.connect", std::move(problem));
    if (Error connect_error = stream_.connect(url.host, url.port, url.secure, kConnectTimeoutMs)) {
        return connect_error;
    }
    if (stream_.cancelled())
        return cancelled_connect();

    const std::string key = base64_encode(random_bytes(16));
    std::string request = "GET " + url.target() + " HTTP/1.1\r\n";
    request += "Host: " + url.authority() + "\r\n";
    request += "Upgrade: websocket\r\n";
    request += "Connection: Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + key + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    request += "User-Agent: " + std::string(kDefaultUserAgent) + "\r\n";
    bool has_authorization = false;
    for (const auto& [name, value] : extra_headers) {
        has_authorization = has_authorization || ascii_iequals(name, "authorization");
        request += name + ": " + value + "\r\n";
    }
    if (!has_authorization && !url.user_info.empty())
        request += "Authorization: " + url.basic_authorization() + "\r\n";
    request += "\r\n";
    if (Error send_error = stream_.send(request))
        return send_error;

    std::string buffer;
    std::size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[kHandshakeRead];
        Error read_error;
        const int n = stream_.recv(chunk, sizeof chunk, read_error);
        if (n <= 0 && stream_.cancelled())
            return cancelled_connect();
        if (n < 0)
            return read_error;
        if (n == 0)
            return ws_error("WebSocket.connect", "Connection closed during WebSocket handshake");
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (buffer.size() > kMaxHandshakeResponse) {
            return ws_error("WebSocket.connect", "WebSocket handshake response is too large");
        }
    }
    const std::string header_text = buffer.substr(0, header_end);
    pending_.append(buffer.data() + header_end + 4, buffer.size() - header_end - 4);

    // The status line and headers are read with the HTTP response parser; an upgrade has no body.
    HttpResponseParser parser;
    const Error parse_error = parser.feed(std::string_view(buffer).substr(0, header_end + 4));
    const HttpResponse& response = parser.response();
    if (parse_error || response.status != 101) {
        return ws_error("WebSocket.connect", "WebSocket upgrade rejected:\n" + header_text);
    }
    if (response.header("sec-websocket-accept") != websocket_accept(key)) {
        return ws_error("WebSocket.connect", "Sec-WebSocket-Accept mismatch");
    }
    return {};
}

Error WebSocket::send(int opcode, std::string_view payload) {
    std::lock_guard lock(send_mutex_);
    if (!connected_)
        return ws_error("WebSocket.send", "WebSocket is not connected");
    return stream_.send(encode_frame(opcode, payload, true));
}

void WebSocket::set_read_timeout(int ms) {
    stream_.set_recv_timeout(ms);
}

void WebSocket::close() {
    close(1000, "bye");
}

void WebSocket::close(std::uint16_t code, std::string_view reason) {
    end_connection(code, reason);
    // Wakes a read or send blocked on another thread; the TLS state is released once it has
    // left. Later connects fail until rearm().
    stream_.close();
}

void WebSocket::disconnect() {
    end_connection(1000, "bye");
    stream_.disconnect();
}

void WebSocket::end_connection(std::uint16_t code, std::string_view reason) {
    if (!connected_.exchange(false))
        return;
    // A thread blocked in send() holds the lock for as long as the peer does not read; waiting
    // for it could take until its send timeout. Closing the stream wakes it instead, and the
    // close frame is left out.
    std::unique_lock lock(send_mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    // A control frame carries at most 125 bytes: the code and 123 bytes of reason.
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    payload.append(reason.substr(0, 123));
    stream_.set_send_timeout(kCloseFrameSendTimeoutMs);
    (void)stream_.try_send(encode_frame(kWsClose, payload, true));
}

Error WebSocket::fill_pending(std::size_t needed) {
    if (pending_.size() >= needed)
        return {};
    // Room for the rest of this frame at least, so its payload arrives in one piece.
    pending_.prepare(std::max(needed - pending_.size(), kReadSize));
    while (pending_.size() < needed) {
        Error error;
        const int n = stream_.recv(pending_.prepare(1), pending_.free_space(), error);
        if (n < 0)
            return error;
        if (n == 0)
            return ws_error("WebSocket.recv", "WebSocket connection closed");
        pending_.commit(static_cast<std::size_t>(n));
    }
    return {};
}

Error WebSocket::read_frame(WebSocketFrame& frame) {
    // Nothing is consumed until the whole frame is buffered, so a timeout in the middle of a
    // frame loses nothing.
    if (Error error = fill_pending(2))
        return error;
    const auto* start = reinterpret_cast<const std::uint8_t*>(pending_.data());
    const std::size_t header_size = websocket_header_size(start[0], start[1]);
    if (Error error = fill_pending(header_size))
        return error;
    WebSocketFrameHeader header;
    if (Error error = parse_frame_header({pending_.data(), pending_.size()}, header))
        return error;
    if (Error error = assembler_.check_header(header))
        return error;
    const auto length = static_cast<std::size_t>(header.payload_length);
    if (Error error = fill_pending(header.size + length))
        return error;
    frame.fin = header.fin;
    frame.opcode = header.opcode;
    frame.payload.assign(pending_.data() + header.size, length);
    if (header.masked)
        apply_mask(frame.payload.data(), frame.payload.size(), header.mask);
    pending_.consume(header.size + length);
    pending_.release_if_empty_above(kIdleBufferLimit);
    return {};
}

void WebSocket::reply_to_ping(std::string_view payload) {
    // The reader never waits behind a send on another thread (which lasts as long as the peer
    // leaves it blocked); the pong is then left out and the peer's next ping is answered.
    std::unique_lock lock(send_mutex_, std::try_to_lock);
    if (lock.owns_lock() && connected_)
        (void)stream_.send(encode_frame(kWsPong, payload, true));
}

Error WebSocket::fail_read(Error error) {
    if (!error.timed_out())
        connected_ = false;
    return error;
}

Error WebSocket::read(WebSocketMessage& message) {
    // The caller's payload buffer receives the next frame, so a reader that hands its buffers
    // back reads without allocating.
    std::string buffer = std::move(message.payload);
    buffer.clear();
    for (;;) {
        if (!connected_)
            return ws_error("WebSocket.read", "WebSocket is not connected");
        WebSocketFrame frame;
        frame.payload = std::move(buffer);
        if (Error error = read_frame(frame)) {
            message.payload = std::move(frame.payload);
            return fail_read(std::move(error));
        }
        WebSocketMessage out;
        Error error;
        const WebSocketMessageAssembler::Step step =
            assembler_.add_frame(std::move(frame), out, error);
        switch (step) {
            case WebSocketMessageAssembler::Step::Message:
                message = std::move(out);
                return {};
            case WebSocketMessageAssembler::Step::Ping:
                reply_to_ping(out.payload);
                break;
            case WebSocketMessageAssembler::Step::Close:
                connected_ = false;
                error =
                    ws_error("WebSocket.read", websocket_close_message(out.payload, close_texts_));
                message = std::move(out);
                return error;
            case WebSocketMessageAssembler::Step::Pong:
            case WebSocketMessageAssembler::Step::NeedMore:
                // The offending frame was consumed whole, so the connection stays usable.
                if (error)
                    return error;
                break;
        }
        // A control frame's buffer takes the next frame (the frames of a message go on into the
        // message's own).
        buffer = std::move(out.payload);
        buffer.clear();
    }
}

}  // namespace kiln
