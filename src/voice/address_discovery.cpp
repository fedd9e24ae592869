// IP discovery over the voice UDP socket.
//
// Invariants: one request; an answer is taken only from the voice server's own address and port
// (when that address is an IPv4 literal), and only within the time limit.
#include "voice/address_discovery.hpp"

#include "net/udp_socket.hpp"
#include "platform/clock.hpp"

namespace kiln::discordvoice {
namespace {

constexpr std::size_t kAnswerCapacity = 128;

Error discovery_failed() {
    return Error(kErrDiscord, "discord", "Voice.discover", "IP discovery failed");
}

}  // namespace

Error discover_address(UdpSocket& socket, const std::string& server_address,
                       std::uint16_t server_port, std::uint32_t ssrc, DiscoveredAddress& out) {
    const auto request = ip_discovery_request(ssrc);
    if (Error error = socket.send_to(server_address, server_port, request.data(), request.size())) {
        return error;
    }
    // An answer from anywhere else than the voice server could point Discord at another
    // address; such datagrams are skipped while the time lasts.
    const bool check_sender = is_ipv4_text(server_address);
    const std::int64_t deadline = platform::monotonic_ms() + kIpDiscoveryTimeoutMs;
    std::uint8_t answer[kAnswerCapacity];
    for (;;) {
        const std::int64_t left = deadline - platform::monotonic_ms();
        if (left <= 0) {
            return discovery_failed();
        }
        socket.set_recv_timeout(static_cast<int>(left));
        std::string from_address;
        std::uint16_t from_port = 0;
        Error error;
        const int n = socket.recv_from(answer, sizeof answer, from_address, from_port, error);
        if (n < 0) {
            socket.set_recv_timeout(kIpDiscoveryTimeoutMs);
            return discovery_failed();
        }
        if (check_sender && (from_address != server_address || from_port != server_port)) {
            continue;
        }
        socket.set_recv_timeout(kIpDiscoveryTimeoutMs);
        std::optional<DiscoveredAddress> found =
            parse_ip_discovery_answer({answer, static_cast<std::size_t>(n)});
        if (!found) {
            return discovery_failed();
        }
        out = std::move(*found);
        return {};
    }
}

}  // namespace kiln::discordvoice
