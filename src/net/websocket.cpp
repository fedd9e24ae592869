#include "net/websocket.hpp"

#include <algorithm>
#include <memory>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/url.hpp"
#include "core/websocket_accept.hpp"
#include "net/http_response_parser.hpp"
#include "net/user_agent.hpp"
#include "runtime/log.hpp"

namespace kiln {
namespace {

constexpr int kConnectTimeoutMs = 15000;
constexpr std::size_t kMaxHandshakeResponse = 65536;
constexpr std::size_t kHandshakeRead = 4096;
constexpr std::size_t kReadSize = 64 * 1024;

Error ws_error(const char* function, std::string message) {
    return Error(kErrWebSocket, "websocket", function, std::move(message));
}

bool is_timeout(const Error& error) {
    return error.message.find("timed out") != std::string::npos;
}

std::string host_header(const Url& url) {
    const std::uint16_t default_port = url.secure ? 443 : 80;
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != 0 && url.port != default_port)
        host += ":" + std::to_string(url.port);
    return host;
}

}  // namespace

WebSocket::WebSocket(WebSocketCloseTexts close_texts) : close_texts_(close_texts) {}

WebSocket::~WebSocket() {
    connected_ = false;
    stream_.close();
}

Error WebSocket::connect(const std::string& url,
                         const std::map<std::string, std::string>& extra_headers) {
    close();
    pending_.clear();
    pending_offset_ = 0;
    assembler_.reset();
    Error error = handshake(url, extra_headers);
    if (error) {
        stream_.close();
        return error;
    }
    connected_ = true;
    logger().info("websocket", "Connected to " + url);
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
    host_ = url.host;
    port_ = url.port;
    secure_ = url.secure;
    if (Error connect_error = stream_.connect(url.host, url.port, url.secure, kConnectTimeoutMs)) {
        return connect_error;
    }

    const std::string key = base64_encode(random_bytes(16));
    std::string request = "GET " + url.target() + " HTTP/1.1\r\n";
    request += "Host: " + host_header(url) + "\r\n";
    request += "Upgrade: websocket\r\n";
    request += "Connection: Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + key + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    request += "User-Agent: " + std::string(kDefaultUserAgent) + "\r\n";
    for (const auto& [name, value] : extra_headers)
        request += name + ": " + value + "\r\n";
    request += "\r\n";
    if (Error send_error = stream_.send(request))
        return send_error;

    std::string buffer;
    std::size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[kHandshakeRead];
        Error read_error;
        const int n = stream_.recv(chunk, sizeof chunk, read_error);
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
    pending_ = buffer.substr(header_end + 4);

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
    {
        std::lock_guard lock(send_mutex_);
        if (connected_.exchange(false)) {
            // A control frame carries at most 125 bytes: the code and 123 bytes of reason.
            std::string payload;
            payload += static_cast<char>(code >> 8);
            payload += static_cast<char>(code & 0xFF);
            payload.append(reason.substr(0, 123));
            (void)stream_.send(encode_frame(kWsClose, payload, true));
        }
    }
    // Wakes a read blocked on another thread; the TLS state is released once it has left.
    stream_.close();
}

Error WebSocket::fill_pending(std::size_t needed) {
    if (pending_.size() - pending_offset_ >= needed)
        return {};
    if (pending_offset_ > 0) {
        pending_.erase(0, pending_offset_);
        pending_offset_ = 0;
    }
    if (pending_.capacity() < needed)
        pending_.reserve(needed);
    if (!read_buffer_)
        read_buffer_ = std::make_unique<char[]>(kReadSize);
    while (pending_.size() < needed) {
        Error error;
        const int n = stream_.recv(read_buffer_.get(), kReadSize, error);
        if (n < 0)
            return error;
        if (n == 0)
            return ws_error("WebSocket.recv", "WebSocket connection closed");
        pending_.append(read_buffer_.get(), static_cast<std::size_t>(n));
    }
    return {};
}

void WebSocket::consume_pending(std::size_t count) {
    pending_offset_ += count;
    if (pending_offset_ == pending_.size()) {
        pending_.clear();
        pending_offset_ = 0;
    }
}

Error WebSocket::read_frame(WebSocketFrame& frame) {
    // Nothing is consumed until the whole frame is buffered, so a timeout in the middle of a
    // frame loses nothing.
    if (Error error = fill_pending(2))
        return error;
    const auto* start = reinterpret_cast<const std::uint8_t*>(pending_.data() + pending_offset_);
    const std::size_t header_size = websocket_header_size(start[0], start[1]);
    if (Error error = fill_pending(header_size))
        return error;
    WebSocketFrameHeader header;
    const std::string_view available = std::string_view(pending_).substr(pending_offset_);
    if (Error error = parse_frame_header(available, header))
        return error;
    if (Error error = assembler_.check_header(header))
        return error;
    const auto length = static_cast<std::size_t>(header.payload_length);
    if (Error error = fill_pending(header.size + length))
        return error;
    frame.fin = header.fin;
    frame.opcode = header.opcode;
    frame.payload.assign(pending_, pending_offset_ + header.size, length);
    if (header.masked)
        apply_mask(frame.payload.data(), frame.payload.size(), header.mask);
    consume_pending(header.size + length);
    return {};
}

Error WebSocket::fail_read(Error error) {
    if (!is_timeout(error))
        connected_ = false;
    return error;
}

Error WebSocket::read(WebSocketMessage& message) {
    for (;;) {
        if (!connected_)
            return ws_error("WebSocket.read", "WebSocket is not connected");
        WebSocketFrame frame;
        if (Error error = read_frame(frame))
            return fail_read(std::move(error));
        WebSocketMessage out;
        Error error;
        switch (assembler_.add_frame(std::move(frame), out, error)) {
            case WebSocketMessageAssembler::Step::Message:
                message = std::move(out);
                return {};
            case WebSocketMessageAssembler::Step::Ping: {
                std::lock_guard lock(send_mutex_);
                if (connected_)
                    (void)stream_.send(encode_frame(kWsPong, out.payload, true));
                break;
            }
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
    }
}

}  // namespace kiln
