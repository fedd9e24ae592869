#include "core/base64.hpp"

namespace kiln {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.resize((size + 2) / 3 * 4);
    char* dst = out.data();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t group =
            (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        *dst++ = kAlphabet[(group >> 18) & 0x3F];
        *dst++ = kAlphabet[(group >> 12) & 0x3F];
        *dst++ = kAlphabet[(group >> 6) & 0x3F];
        *dst++ = kAlphabet[group & 0x3F];
    }
    std::size_t rest = size - i;
    if (rest == 1) {
        std::uint32_t group = std::uint32_t(data[i]) << 16;
        *dst++ = kAlphabet[(group >> 18) & 0x3F];
        *dst++ = kAlphabet[(group >> 12) & 0x3F];
        *dst++ = '=';
        *dst++ = '=';
    } else if (rest == 2) {
        std::uint32_t group = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        *dst++ = kAlphabet[(group >> 18) & 0x3F];
        *dst++ = kAlphabet[(group >> 12) & 0x3F];
        *dst++ = kAlphabet[(group >> 6) & 0x3F];
        *dst++ = '=';
    }
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes.data(), bytes.size());
}

std::string base64_encode(std::string_view bytes) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace kiln
