/*
** The protocol frame check and the supplemental data of the frames we send.
**
** Invariants: parsing reads only inside the given frame; every length and offset read from it
** is compared against what is left before it is used, with no arithmetic that can wrap; the
** views it returns lie inside the frame.
*/

#include "voice/dave/protocol_frame.hpp"

#include <cstring>
#include <limits>

namespace kiln::discordvoice::dave {

bool parse_protocol_frame(ByteView frame, ProtocolFrame& out) {
    if (frame.size() < kMinSupplementalSize)
        return false;
    const std::size_t size = frame.size();
    if (frame[size - 1] != kMarkerByte || frame[size - 2] != kMarkerByte)
        return false;
    const std::size_t supplemental = frame[size - kMarkerSize - 1];
    if (supplemental < kMinSupplementalSize || supplemental > size)
        return false;

    const std::size_t media_size = size - supplemental;
    // The nonce and the ranges lie between the tag and the size byte.
    const ByteView fields =
        frame.subspan(media_size + kTagSize, supplemental - kTagSize - 1 - kMarkerSize);
    std::size_t at = 0;
    std::uint64_t nonce = 0;
    if (!read_uleb128(fields, at, nonce) || nonce > std::numeric_limits<std::uint32_t>::max())
        return false;

    out.unencrypted.clear();
    std::size_t covered = 0;  // the end of the previous range
    while (at < fields.size()) {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        if (!read_uleb128(fields, at, offset) || !read_uleb128(fields, at, length))
            return false;
        if (offset < covered || offset > media_size || length > media_size - offset)
            return false;
        out.unencrypted.push_back(
            {static_cast<std::size_t>(offset), static_cast<std::size_t>(length)});
        covered = static_cast<std::size_t>(offset + length);
    }

    out.media = frame.first(media_size);
    out.tag = frame.subspan(media_size, kTagSize);
    out.nonce = static_cast<std::uint32_t>(nonce);
    return true;
}

std::size_t write_opus_supplemental(const std::uint8_t* tag, std::uint32_t nonce,
                                    std::uint8_t* out) noexcept {
    std::memcpy(out, tag, kTagSize);
    std::size_t size = kTagSize + write_uleb128(nonce, out + kTagSize);
    const std::size_t total = size + 1 + kMarkerSize;
    out[size++] = static_cast<std::uint8_t>(total);
    out[size++] = kMarkerByte;
    out[size++] = kMarkerByte;
    return size;
}

}  // namespace kiln::discordvoice::dave
