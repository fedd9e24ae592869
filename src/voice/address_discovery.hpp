#pragma once

#include <cstdint>
#include <string>

#include "runtime/error.hpp"
#include "voice/ip_discovery.hpp"

namespace kiln {
class UdpSocket;
}

namespace kiln::discordvoice {

// How long the IP discovery answer is awaited; there is a single attempt.
inline constexpr int kIpDiscoveryTimeoutMs = 2000;

// Finds the address and port under which the voice server sees `socket`: sends it the IP
// discovery request and waits up to kIpDiscoveryTimeoutMs for the answer, skipping datagrams
// from other senders. A send failure is returned as it is; no answer or an unreadable one is "IP
// discovery failed" (code 7, module "discord", function "Voice.discover").
Error discover_address(UdpSocket& socket, const std::string& server_address,
                       std::uint16_t server_port, std::uint32_t ssrc, DiscoveredAddress& out);

}  // namespace kiln::discordvoice
