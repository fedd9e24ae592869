#include "net/websocket_frame.hpp"

#include <cstring>

namespace kiln {
namespace {

Error decode_error(const char* message) {
    return Error(kErrWebSocket, "websocket", "WebSocket.decode", message);
}

}  // namespace

std::size_t websocket_header_size(std::uint8_t /*byte0*/, std::uint8_t byte1) {
    const std::uint8_t length_form = byte1 & 0x7F;
    std::size_t size = 2;
    if (length_form == 126)
        size += 2;
    if (length_form == 127)
        size += 8;
    if (byte1 & 0x80)
        size += 4;
    return size;
}

Error parse_frame_header(std::string_view bytes, WebSocketFrameHeader& header) {
    if (bytes.size() < 2)
        return decode_error("Incomplete frame header");
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    header = WebSocketFrameHeader{};
    header.fin = (data[0] & 0x80) != 0;
    header.opcode = data[0] & 0x0F;
    header.masked = (data[1] & 0x80) != 0;
    const std::uint8_t length_form = data[1] & 0x7F;
    std::size_t offset = 2;
    if (length_form == 126) {
        if (bytes.size() < 4)
            return decode_error("Incomplete 16-bit length");
        header.payload_length = (std::uint64_t{data[2]} << 8) | data[3];
        offset = 4;
    } else if (length_form == 127) {
        if (bytes.size() < 10)
            return decode_error("Incomplete 64-bit length");
        for (int i = 0; i < 8; ++i)
            header.payload_length = (header.payload_length << 8) | data[2 + i];
        offset = 10;
    } else {
        header.payload_length = length_form;
    }
    if (header.masked) {
        if (bytes.size() < offset + 4)
            return decode_error("Incomplete mask key");
        std::memcpy(header.mask.data(), data + offset, 4);
        offset += 4;
    }
    header.size = offset;
    return {};
}

void apply_mask(char* data, std::size_t size, const WebSocketMask& mask, std::size_t offset) {
    std::uint8_t key[8];
    for (int i = 0; i < 8; ++i)
        key[i] = mask[(offset + static_cast<std::size_t>(i)) % 4];
    std::uint64_t word_key;
    std::memcpy(&word_key, key, 8);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        word ^= word_key;
        std::memcpy(data + i, &word, 8);
    }
    for (; i < size; ++i)
        data[i] = static_cast<char>(data[i] ^ key[i % 8]);
}

std::string encode_frame(int opcode, std::string_view payload, const WebSocketMask* mask) {
    const std::uint64_t n = payload.size();
    std::string frame;
    frame.reserve(14 + payload.size());
    frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
    const char mask_bit = mask ? static_cast<char>(0x80) : 0;
    if (n <= 125) {
        frame.push_back(static_cast<char>(mask_bit | static_cast<char>(n)));
    } else if (n <= 0xFFFF) {
        frame.push_back(static_cast<char>(mask_bit | 126));
        frame.push_back(static_cast<char>((n >> 8) & 0xFF));
        frame.push_back(static_cast<char>(n & 0xFF));
    } else {
        frame.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<char>((n >> shift) & 0xFF));
        }
    }
    if (mask)
        frame.append(reinterpret_cast<const char*>(mask->data()), 4);
    const std::size_t payload_start = frame.size();
    frame.append(payload);
    if (mask)
        apply_mask(frame.data() + payload_start, payload.size(), *mask);
    return frame;
}

Error decode_frame(std::string_view bytes, std::size_t& consumed, WebSocketFrame& frame) {
    consumed = 0;
    WebSocketFrameHeader header;
    if (Error error = parse_frame_header(bytes, header))
        return error;
    if (header.payload_length > bytes.size() - header.size) {
        return decode_error("Incomplete payload");
    }
    const auto length = static_cast<std::size_t>(header.payload_length);
    frame.fin = header.fin;
    frame.opcode = header.opcode;
    frame.payload.assign(bytes.substr(header.size, length));
    if (header.masked)
        apply_mask(frame.payload.data(), frame.payload.size(), header.mask);
    consumed = header.size + length;
    return {};
}

}  // namespace kiln
