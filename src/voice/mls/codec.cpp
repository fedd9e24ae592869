/*
** TLS presentation language with MLS variable-size vector headers.
**
** Invariants: a Reader never reads past its input and never allocates more than the bytes it has
** left; lengths are checked against what remains before anything is copied. A varint must use the
** shortest form (1 byte up to 63, 2 bytes up to 16383, 4 bytes up to 2^30 - 1); a longer form and
** the reserved "11" prefix are malformed.
*/

#include "voice/mls/codec.hpp"

#include <stdexcept>

namespace kiln::discordvoice::mls {

void Writer::u16(std::uint16_t value) {
    out_.push_back(static_cast<std::uint8_t>(value >> 8));
    out_.push_back(static_cast<std::uint8_t>(value));
}

void Writer::u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void Writer::u64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8)
        out_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void Writer::varint(std::uint64_t value) {
    if (value < 0x40) {
        u8(static_cast<std::uint8_t>(value));
    } else if (value < 0x4000) {
        u16(static_cast<std::uint16_t>(0x4000 | value));
    } else if (value <= kMaxVarint) {
        u32(static_cast<std::uint32_t>(0x80000000u | value));
    } else {
        // Nothing this library writes comes near 1 GiB; reaching here is a programming error.
        throw std::length_error("MLS vector longer than 2^30 - 1 bytes");
    }
}

void Writer::opaque(ByteView bytes) {
    varint(bytes.size());
    raw(bytes);
}

bool Reader::take(std::size_t n, const std::uint8_t*& data) {
    if (failed_ || n > remaining())
        return fail();
    data = input_.data() + position_;
    position_ += n;
    return true;
}

bool Reader::u8(std::uint8_t& value) {
    const std::uint8_t* data = nullptr;
    if (!take(1, data))
        return false;
    value = data[0];
    return true;
}

bool Reader::u16(std::uint16_t& value) {
    const std::uint8_t* data = nullptr;
    if (!take(2, data))
        return false;
    value = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
    return true;
}

bool Reader::u32(std::uint32_t& value) {
    const std::uint8_t* data = nullptr;
    if (!take(4, data))
        return false;
    value = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
            (std::uint32_t{data[2]} << 8) | std::uint32_t{data[3]};
    return true;
}

bool Reader::u64(std::uint64_t& value) {
    const std::uint8_t* data = nullptr;
    if (!take(8, data))
        return false;
    value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | data[i];
    return true;
}

bool decode_varint(ByteView bytes, std::uint64_t& value, std::size_t& header_size) {
    if (bytes.empty())
        return false;
    const std::uint8_t prefix = bytes[0] >> 6;
    if (prefix == 3)
        return false;
    header_size = std::size_t{1} << prefix;
    if (bytes.size() < header_size)
        return false;
    value = bytes[0] & 0x3F;
    for (std::size_t i = 1; i < header_size; ++i)
        value = (value << 8) | bytes[i];
    // The shortest form is required.
    if (header_size == 2 && value < 0x40)
        return false;
    if (header_size == 4 && value < 0x4000)
        return false;
    return true;
}

bool Reader::varint(std::uint64_t& value) {
    if (failed_)
        return false;
    std::size_t header_size = 0;
    if (!decode_varint(input_.subspan(position_), value, header_size))
        return fail();
    position_ += header_size;
    return true;
}

bool Reader::raw(std::size_t n, ByteView& bytes) {
    const std::uint8_t* data = nullptr;
    if (!take(n, data))
        return false;
    bytes = ByteView(data, n);
    return true;
}

bool Reader::raw(std::size_t n, Bytes& bytes) {
    ByteView view;
    if (!raw(n, view))
        return false;
    bytes.assign(view.begin(), view.end());
    return true;
}

bool Reader::opaque(ByteView& bytes) {
    std::uint64_t length = 0;
    if (!varint(length))
        return false;
    return raw(static_cast<std::size_t>(length), bytes);
}

bool Reader::opaque(Bytes& bytes) {
    ByteView view;
    if (!opaque(view))
        return false;
    bytes.assign(view.begin(), view.end());
    return true;
}

bool Reader::opaque(Secret& bytes) {
    ByteView view;
    if (!opaque(view))
        return false;
    bytes = Secret(view);
    return true;
}

bool Reader::vector(Reader& body) {
    ByteView view;
    if (!opaque(view))
        return false;
    body = Reader(view);
    return true;
}

bool Reader::present(bool& present) {
    std::uint8_t octet = 0;
    if (!u8(octet))
        return false;
    if (octet > 1)
        return fail();
    present = octet == 1;
    return true;
}

}  // namespace kiln::discordvoice::mls
