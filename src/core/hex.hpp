#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kiln {

// Lower-case hexadecimal text of the bytes, high nibble first.
std::string hex_encode(std::span<const std::uint8_t> bytes);

}  // namespace kiln
