// The IP discovery request and answer.
//
// Invariants: the answer's address is read from bytes 8-71 only and must be a terminated dotted
// IPv4 address; nothing outside the answer is read.
#include "voice/ip_discovery.hpp"

#include <algorithm>

namespace kiln::discordvoice {
namespace {

constexpr std::size_t kAddressStart = 8;
constexpr std::size_t kAddressEnd = 72;  // one past byte 71
}  // namespace

std::array<std::uint8_t, kIpDiscoverySize> ip_discovery_request(std::uint32_t ssrc) {
    std::array<std::uint8_t, kIpDiscoverySize> request{};
    request[0] = 0x00;
    request[1] = 0x01;
    request[2] = 0x00;
    request[3] = 70;
    request[4] = static_cast<std::uint8_t>(ssrc >> 24);
    request[5] = static_cast<std::uint8_t>(ssrc >> 16);
    request[6] = static_cast<std::uint8_t>(ssrc >> 8);
    request[7] = static_cast<std::uint8_t>(ssrc);
    return request;
}

bool is_ipv4_text(std::string_view text) {
    int parts = 0;
    std::size_t position = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (position + digits < text.size() && digits < 4 && text[position + digits] >= '0' &&
               text[position + digits] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[position + digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[position] == '0')) {
            return false;
        }
        position += digits;
        ++parts;
        if (parts < 4) {
            if (position >= text.size() || text[position] != '.') {
                return false;
            }
            ++position;
        }
    }
    return position == text.size();
}

std::optional<DiscoveredAddress> parse_ip_discovery_answer(std::span<const std::uint8_t> answer) {
    if (answer.size() < kIpDiscoverySize) {
        return std::nullopt;
    }
    const auto field = answer.subspan(kAddressStart, kAddressEnd - kAddressStart);
    const auto terminator = std::find(field.begin(), field.end(), std::uint8_t{0});
    if (terminator == field.end()) {
        return std::nullopt;
    }
    DiscoveredAddress found;
    found.address.assign(field.begin(), terminator);
    if (!is_ipv4_text(found.address)) {
        return std::nullopt;
    }
    found.port = static_cast<std::uint16_t>((answer[72] << 8) | answer[73]);
    return found;
}

}  // namespace kiln::discordvoice
