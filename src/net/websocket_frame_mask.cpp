#include <cstring>

#include "core/crypto.hpp"
#include "net/websocket_frame.hpp"

namespace kiln {

std::string encode_frame(int opcode, std::string_view payload, bool mask) {
    if (!mask)
        return encode_frame(opcode, payload, static_cast<const WebSocketMask*>(nullptr));
    WebSocketMask key;
    const std::vector<std::uint8_t> random = random_bytes(key.size());
    std::memcpy(key.data(), random.data(), key.size());
    return encode_frame(opcode, payload, &key);
}

}  // namespace kiln
