// RTP headers as received (sizes in the "rtpsize" modes), and sealing and opening packets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "voice/rtp_header.hpp"
#include "voice/rtp_packet.hpp"
#include "voice/transport_cipher.hpp"

namespace kiln::discordvoice {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 12-byte header whose fields are the ones ParseTable expects: payload type 120 from the default
// second byte, sequence 0x1234, timestamp 0xAABBCCDD and SSRC 0x01020304; `first` sets version,
// extension bit and CSRC count.
Bytes header(std::uint8_t first, std::uint8_t second = 0x78) {
    return {first, second, 0x12, 0x34, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x03, 0x04};
}

// Takes the first vector by value so calls can nest.
Bytes with(Bytes bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

struct HeaderCase {
    const char* name;
    Bytes packet;
    // size is the parsed header length; extension_size is the extension body the header announces,
    // not counted in size.
    std::optional<std::size_t> size;  // nothing: refused
    std::size_t extension_size = 0;
};

TEST(RtpHeader, ParseTable) {
    const Bytes csrc = {0, 0, 0, 9};
    const Bytes one_word_extension = {0xBE, 0xDE, 0x00, 0x01};
    Bytes eleven = header(0x80);
    eleven.pop_back();
    // Size is 12 plus 4 per CSRC plus 4 for an extension preamble: 0x82 gives 12 + 8 = 20, and
    // 0x91 with one CSRC gives 12 + 4 + 4 = 20 with a 3-word body of 12 bytes; 0x8F announces 15
    // CSRCs needing 72 bytes where only 12 exist.
    const std::vector<HeaderCase> cases = {
        {"fixed header", header(0x80), 12},
        {"two CSRCs", with(with(header(0x82), csrc), csrc), 20},
        {"extension preamble", with(header(0x90), one_word_extension), 16, 4},
        {"CSRC and extension", with(with(header(0x91), csrc), {0xBE, 0xDE, 0x00, 0x03}), 20, 12},
        {"extension of zero words", with(header(0x90), {0xBE, 0xDE, 0, 0}), 16, 0},
        {"padding bit is left alone", header(0xA0), 12},
        {"11 bytes", eleven, std::nullopt},
        {"version 1", header(0x40), std::nullopt},
        {"version 0", header(0x00), std::nullopt},
        {"ends inside the CSRC list", with(header(0x82), csrc), std::nullopt},
        {"ends inside the extension preamble", with(header(0x90), {0xBE, 0xDE, 0x00}),
         std::nullopt},
        {"fifteen CSRCs announced, none there", header(0x8F), std::nullopt},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RtpHeader> parsed = parse_rtp_header(c.packet);
        ASSERT_EQ(parsed.has_value(), c.size.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->size, *c.size);
            EXPECT_EQ(parsed->extension_size, c.extension_size);
            EXPECT_EQ(parsed->sequence, 0x1234);
            EXPECT_EQ(parsed->timestamp, 0xAABBCCDDu);
            EXPECT_EQ(parsed->ssrc, 0x01020304u);
            EXPECT_EQ(parsed->payload_type, 120);
        }
    }
}

TEST(RtpHeader, WritesTheSentHeader) {
    std::uint8_t out[12];
    // Sequence 0xFFFE and timestamp 1920 = 0x0780 are written big-endian after the fixed first two
    // bytes.
    write_rtp_header(out, 0xFFFE, 1920, 0xDEADBEEF);
    EXPECT_EQ(Bytes(out, out + 12),
              (Bytes{0x80, 0x78, 0xFF, 0xFE, 0x00, 0x00, 0x07, 0x80, 0xDE, 0xAD, 0xBE, 0xEF}));
}

// Runs each test under both transport modes with one 32-byte key shared by sender and receiver.
class RtpPacketModes : public testing::TestWithParam<TransportMode> {
  protected:
    void SetUp() override {
        Bytes key(32);
        for (std::size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<std::uint8_t>(i * 3 + 1);
        }
        ASSERT_TRUE(sender_.set_key(GetParam(), key));
        ASSERT_TRUE(receiver_.set_key(GetParam(), key));
    }

    // A received packet as a peer builds it: `clear` is the whole clear header, `hidden` the
    // encrypted extension body, then the Opus bytes.
    Bytes peer_packet(const Bytes& clear, const Bytes& hidden, const std::string& opus,
                      std::uint32_t nonce = 7) {
        // Encrypts the extension body and the Opus bytes together with the whole clear header as
        // associated data, writes ciphertext and 16-byte tag after the header, then appends the
        // 4-byte nonce suffix carrying `nonce` in its first byte.
        Bytes plain = hidden;
        plain.insert(plain.end(), opus.begin(), opus.end());
        Bytes packet = clear;
        packet.resize(clear.size() + plain.size() + 16);
        const std::uint8_t suffix[4] = {static_cast<std::uint8_t>(nonce), 0, 0, 0};
        EXPECT_TRUE(sender_.seal(suffix, clear, plain, packet.data() + clear.size()));
        packet.insert(packet.end(), suffix, suffix + 4);
        return packet;
    }

    std::optional<std::string> open(const Bytes& packet) {
        // scratch_ is one buffer reused by every call; a refused packet gives nullopt.
        const auto opened = open_rtp_packet(receiver_, packet, scratch_);
        if (!opened) {
            return std::nullopt;
        }
        return std::string(opened->payload.begin(), opened->payload.end());
    }

    TransportCipher sender_;
    TransportCipher receiver_;
    Bytes scratch_;
};

TEST_P(RtpPacketModes, SealedPacketLayoutAndRoundTrip) {
    Bytes packet;
    const Bytes frame = {1, 2, 3, 4, 5};
    // Sequence 3, timestamp 2880 = 0x0B40, SSRC 77 and nonce 0x01020304: 12 + 5 + 16 + 4 = 37
    // bytes.
    ASSERT_TRUE(seal_rtp_packet(sender_, {3, 2880, 77, 0x01020304}, frame, packet));
    ASSERT_EQ(packet.size(), 12 + frame.size() + 16 + 4);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 12),
              (Bytes{0x80, 0x78, 0, 3, 0, 0, 0x0B, 0x40, 0, 0, 0, 77}));
    // The nonce goes out least significant byte first.
    EXPECT_EQ(Bytes(packet.end() - 4, packet.end()), (Bytes{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(open(packet), std::string("\x01\x02\x03\x04\x05"));

    // An empty frame gives 12 + 16 + 4 = 32 bytes, the minimum packet size.
    ASSERT_TRUE(seal_rtp_packet(sender_, {4, 3840, 77, 0}, {}, packet));
    EXPECT_EQ(packet.size(), kMinRtpPacketSize);
    EXPECT_EQ(open(packet), std::string());
}

TEST_P(RtpPacketModes, ReceivedHeadersSizedAsInSrtp) {
    const Bytes csrc = {0, 0, 0, 5};
    const Bytes extension = with(header(0x90), {0xBE, 0xDE, 0x00, 0x01});
    EXPECT_EQ(open(peer_packet(header(0x80), {}, "plain")), "plain");
    // The extension body is encrypted with the payload and stripped from it.
    EXPECT_EQ(open(peer_packet(extension, {0x10, 0xAA, 0, 0}, "after extension")),
              "after extension");
    EXPECT_EQ(open(peer_packet(with(with(header(0x82), csrc), csrc), {}, "csrcs")), "csrcs");
    EXPECT_EQ(open(peer_packet(with(with(header(0x91), csrc), {0xBE, 0xDE, 0, 2}),
                               {1, 2, 3, 4, 5, 6, 7, 8}, "both")),
              "both");
    // The header is authenticated whole: a clear header taken as 12 bytes fails.
    Bytes as_twelve = peer_packet(header(0x80), {}, "x");
    // Setting the extension bit after sealing changes the authenticated header, so the tag no
    // longer matches.
    as_twelve[0] = 0x90;
    EXPECT_FALSE(open(as_twelve));
}

TEST_P(RtpPacketModes, RefusedPackets) {
    const Bytes good = peer_packet(header(0x80), {}, "opus");
    Bytes tampered_tag = good;
    // size − 5 is the tag's last byte, just before the 4 nonce bytes; byte 3 lies in the
    // authenticated header; the final byte is in the nonce suffix.
    tampered_tag[tampered_tag.size() - 5] ^= 1;
    Bytes tampered_header = good;
    tampered_header[3] ^= 1;
    Bytes tampered_nonce = good;
    tampered_nonce.back() ^= 1;
    // Announces 5 extension words, 20 bytes, but only 4 body bytes and 2 Opus bytes are encrypted.
    const Bytes long_extension =
        peer_packet(with(header(0x90), {0xBE, 0xDE, 0x00, 0x05}), {1, 2, 3, 4}, "op");
    // One byte under the 32-byte minimum.
    const Bytes short_31(good.begin(), good.begin() + 31);
    // Two CSRCs make a 20-byte header, leaving 12 bytes, fewer than a tag and nonce need.
    const Bytes cut_csrcs = with(header(0x82), Bytes(20, 0));

    EXPECT_TRUE(open(good));
    EXPECT_FALSE(open(tampered_tag));
    EXPECT_FALSE(open(tampered_header));
    EXPECT_FALSE(open(tampered_nonce));
    EXPECT_FALSE(open(long_extension));
    EXPECT_FALSE(open(short_31));
    EXPECT_FALSE(open(cut_csrcs));
    EXPECT_FALSE(open(Bytes(header(0x80))));
}

INSTANTIATE_TEST_SUITE_P(Modes, RtpPacketModes,
                         testing::Values(TransportMode::Aes256GcmRtpSize,
                                         TransportMode::XChaCha20Poly1305RtpSize));

}  // namespace
}  // namespace kiln::discordvoice
