/*
** ULEB128 encoding and bounded decoding.
**
** Invariants: reading never looks past the end of its input and never accepts a value wider
** than 64 bits; a failed read changes nothing.
*/

#include "voice/dave/uleb128.hpp"

namespace kiln::discordvoice::dave {

std::size_t uleb128_size(std::uint64_t value) noexcept {
    std::size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

std::size_t write_uleb128(std::uint64_t value, std::uint8_t* out) noexcept {
    std::size_t size = 0;
    while (value >= 0x80) {
        out[size++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
        value >>= 7;
    }
    out[size++] = static_cast<std::uint8_t>(value);
    return size;
}

bool read_uleb128(ByteView in, std::size_t& at, std::uint64_t& value) noexcept {
    std::uint64_t result = 0;
    std::size_t position = at;
    for (unsigned shift = 0; position < in.size(); shift += 7) {
        const std::uint8_t byte = in[position++];
        const std::uint64_t group = byte & 0x7F;
        // The tenth byte (shift 63) may carry only the 64th bit.
        if (shift > 64 - 7 && (group >> (64 - shift)) != 0)
            return false;
        result |= group << shift;
        if ((byte & 0x80) == 0) {
            at = position;
            value = result;
            return true;
        }
        if (shift >= 7 * (kMaxUleb128Size - 1))
            return false;
    }
    return false;
}

}  // namespace kiln::discordvoice::dave
