#pragma once

#include <string>
#include <string_view>

namespace kiln {

// The Sec-WebSocket-Accept value for a client key (RFC 6455 section 4.2.2):
// base64(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")).
std::string websocket_accept(std::string_view key);

}  // namespace kiln
