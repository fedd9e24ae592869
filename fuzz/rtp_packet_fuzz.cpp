// Received voice datagrams: the RTP header parser, the opening of "rtpsize" packets in both
// transport modes, and the IP discovery answer. Any input is refused or read within its bounds;
// an input resealed as a valid packet opens to exactly its payload after the extension body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "voice/ip_discovery.hpp"
#include "voice/rtp_header.hpp"
#include "voice/rtp_packet.hpp"
#include "voice/transport_cipher.hpp"

namespace {

using kiln::discordvoice::TransportCipher;
using kiln::discordvoice::TransportMode;

TransportCipher& cipher(TransportMode mode) {
    static const std::vector<std::uint8_t> key(32, 0x5A);
    static TransportCipher aes;
    static TransportCipher xchacha;
    static const bool keyed = aes.set_key(TransportMode::Aes256GcmRtpSize, key) &&
                              xchacha.set_key(TransportMode::XChaCha20Poly1305RtpSize, key);
    if (!keyed) {
        std::abort();
    }
    return mode == TransportMode::Aes256GcmRtpSize ? aes : xchacha;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiln::discordvoice;
    const std::span<const std::uint8_t> input(data, size);
    const TransportMode mode = size > 0 && (data[size - 1] & 1)
                                   ? TransportMode::Aes256GcmRtpSize
                                   : TransportMode::XChaCha20Poly1305RtpSize;
    std::vector<std::uint8_t> scratch;

    if (std::optional<DiscoveredAddress> found = parse_ip_discovery_answer(input)) {
        if (!is_ipv4_text(found->address) || found->address.size() > 15) {
            std::abort();
        }
    }

    // As received: almost always refused (it does not authenticate), never read out of bounds.
    if (auto opened = open_rtp_packet(cipher(mode), input, scratch)) {
        if (opened->payload.size() + kMinRtpPacketSize > size) {
            std::abort();
        }
    }

    const std::optional<RtpHeader> header = parse_rtp_header(input);
    if (!header) {
        return 0;
    }
    if (header->size < kRtpHeaderSize || header->size > size) {
        std::abort();
    }
    // Resealed: the clear header as additional data, the rest as the encrypted part.
    const std::span<const std::uint8_t> clear = input.first(header->size);
    const std::span<const std::uint8_t> plain = input.subspan(header->size);
    std::vector<std::uint8_t> packet(clear.begin(), clear.end());
    packet.resize(clear.size() + plain.size() + TransportCipher::kTagSize);
    const std::uint8_t suffix[4] = {1, 2, 3, 4};
    if (!cipher(mode).seal(suffix, clear, plain, packet.data() + clear.size())) {
        std::abort();
    }
    packet.insert(packet.end(), suffix, suffix + 4);
    const auto opened = open_rtp_packet(cipher(mode), packet, scratch);
    if (opened.has_value() != (header->extension_size <= plain.size())) {
        std::abort();
    }
    if (opened) {
        const auto expected = plain.subspan(header->extension_size);
        if (opened->payload.size() != expected.size() ||
            !std::equal(expected.begin(), expected.end(), opened->payload.begin())) {
            std::abort();
        }
    }
    return 0;
}
