#pragma once

#include <cstddef>
#include <cstdint>

#include "voice/mls/bytes.hpp"

namespace kiln::discordvoice::dave {

using mls::Bytes;
using mls::ByteView;

// Unsigned little-endian base 128: seven bits per byte, least significant group first, the high
// bit set on every byte but the last. DAVE frames carry their nonce and unencrypted ranges so.

// The most bytes a 64-bit value takes.
inline constexpr std::size_t kMaxUleb128Size = 10;

// How many bytes `value` takes.
std::size_t uleb128_size(std::uint64_t value) noexcept;

// Writes `value` at `out`, which has room for uleb128_size(value) bytes; returns that count.
std::size_t write_uleb128(std::uint64_t value, std::uint8_t* out) noexcept;

// Reads one value from `in` starting at `at` and moves `at` past it. False, with `at` and
// `value` unchanged, when the input ends inside the value or the value does not fit 64 bits.
// Redundant trailing zero groups are accepted (within the 64-bit limit).
bool read_uleb128(ByteView in, std::size_t& at, std::uint64_t& value) noexcept;

}  // namespace kiln::discordvoice::dave
