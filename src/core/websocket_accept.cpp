/*
 * Computes the WebSocket handshake accept value: the fixed GUID is appended to the client key, and
 * the SHA-1 digest of that text is Base64-encoded.
 */
#include "core/websocket_accept.hpp"

#include "core/base64.hpp"
#include "core/sha1.hpp"

namespace kiln {

std::string websocket_accept(std::string_view key) {
    static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::string input;
    input.reserve(key.size() + kGuid.size());
    input.append(key);
    input.append(kGuid);
    return base64_encode(sha1(input));
}

}  // namespace kiln
