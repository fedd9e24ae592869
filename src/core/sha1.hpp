#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kiln {

using Sha1Digest = std::array<std::uint8_t, 20>;

// FIPS 180-4 SHA-1 over a whole buffer.
Sha1Digest sha1(std::span<const std::uint8_t> bytes);
Sha1Digest sha1(std::string_view bytes);

// The 40 lower-case hex characters of sha1().
std::string sha1_hex(std::span<const std::uint8_t> bytes);
std::string sha1_hex(std::string_view bytes);

}  // namespace kiln
