#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kiln {

// Standard Base64 (RFC 4648 section 4) with "=" padding and no line breaks. The output length
// is 4 * ceil(n / 3).
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace kiln
