#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kiln::discordvoice {

// The datagrams of Discord's IP discovery: one 74-byte request over the voice UDP socket,
// answered with the address and port under which the voice server sees this socket.
inline constexpr std::size_t kIpDiscoverySize = 74;

struct DiscoveredAddress {
    std::string address;  // dotted IPv4
    std::uint16_t port = 0;
};

// Type 1 and length 70 (big-endian), the SSRC (big-endian), then zeros.
std::array<std::uint8_t, kIpDiscoverySize> ip_discovery_request(std::uint32_t ssrc);

// Reads an answer of at least 74 bytes: the address is the text in bytes 8-71 up to the first
// zero byte and must be a dotted IPv4 address; the port is bytes 72-73 (big-endian). The type
// and length fields are not checked. Nothing for a short answer, an address that runs to byte
// 71 without a terminating zero, or text that is not an IPv4 address.
std::optional<DiscoveredAddress> parse_ip_discovery_answer(std::span<const std::uint8_t> answer);

// True for four decimal numbers of 0-255 joined by dots, without leading zeros or signs.
bool is_ipv4_text(std::string_view text);

}  // namespace kiln::discordvoice
