#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "voice/dave/uleb128.hpp"

namespace kiln::discordvoice::dave {

// An end-to-end encrypted media frame ("protocol frame") ends with its supplemental data:
//
//   media (interleaved ciphertext and unencrypted ranges)
//   tag                 8 bytes, AES-128-GCM tag truncated to its first 8 bytes
//   nonce               ULEB128, 32 bits at most
//   unencrypted ranges  ULEB128 offset and size pairs, ascending, disjoint, inside the media
//   supplemental size   1 byte: tag + nonce + ranges + this byte + marker
//   magic marker        FA FA
//
// The 32-bit nonce fills the last 4 bytes (little-endian) of the 12-byte GCM nonce; its most
// significant byte is the low byte of the sender key generation. Opus frames are encrypted
// whole: no unencrypted ranges.

inline constexpr std::size_t kTagSize = 8;
inline constexpr std::size_t kMarkerSize = 2;
inline constexpr std::uint8_t kMarkerByte = 0xFA;
// Tag, a one-byte nonce, the size byte and the marker.
inline constexpr std::size_t kMinSupplementalSize = kTagSize + 1 + 1 + kMarkerSize;
// The largest supplemental data of a frame without unencrypted ranges (a five-byte nonce).
inline constexpr std::size_t kMaxOpusSupplementalSize = kTagSize + 5 + 1 + kMarkerSize;

struct UnencryptedRange {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// A frame that passed the protocol frame check, as views into that frame.
struct ProtocolFrame {
    ByteView media;
    ByteView tag;
    std::uint32_t nonce = 0;
    // Empty for Opus. Kept as a member so a reused ProtocolFrame keeps its capacity.
    std::vector<UnencryptedRange> unencrypted;
};

// The protocol frame check: true when `frame` is large enough for the minimum supplemental data,
// ends with the marker, has a supplemental size of at least the minimum and at most the frame
// size (the media may be empty: an empty frame encrypts to its supplemental data alone), a
// nonce of at most 32 bits, and unencrypted ranges that are ascending, do not overlap
// and lie inside the media, with nothing left over. Every length is checked; any input is safe.
// `out` is filled on success and unspecified otherwise.
bool parse_protocol_frame(ByteView frame, ProtocolFrame& out);

// Writes the supplemental data of a frame without unencrypted ranges (at most
// kMaxOpusSupplementalSize bytes) at `out`; returns the count.
std::size_t write_opus_supplemental(const std::uint8_t* tag, std::uint32_t nonce,
                                    std::uint8_t* out) noexcept;

}  // namespace kiln::discordvoice::dave
