// The protocol frame check: what counts as an end-to-end encrypted frame, with every length in
// the supplemental data bounded, and the supplemental data we write for Opus frames.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dave_frame_reference.hpp"
#include "voice/dave/protocol_frame.hpp"

namespace {

using namespace kiln::discordvoice::dave;
using kiln::dave_test::bytes_of;
using kiln::dave_test::reference_seal;
using kiln::dave_test::sample_opus;

// Any key will do here. Parsing takes no key and reads only the frame layout.
const Bytes kKey(16, 0x42);

// media | 8-byte tag | fields | size byte | FA FA, with the size byte counting all of it.
Bytes frame_with(const Bytes& media, const Bytes& fields) {
    // The tag is filled with arbitrary bytes: the parser reads only its place. For fields {0x05},
    // the size byte is 8 + 1 + 3 = 12.
    Bytes frame = media;
    frame.insert(frame.end(), 8, 0xAB);
    frame.insert(frame.end(), fields.begin(), fields.end());
    frame.push_back(static_cast<std::uint8_t>(8 + fields.size() + 3));
    frame.push_back(0xFA);
    frame.push_back(0xFA);
    return frame;
}

TEST(ProtocolFrame, ReadsOpusFramesAndFramesWithRanges) {
    const Bytes media = sample_opus(40);
    ProtocolFrame parsed;

    // With no ranges, the parsed media and tag are views into the frame itself. The media starts
    // at the frame's first byte, and the tag starts right after the media.
    const Bytes opus = reference_seal(kKey, 0x01020304, media);
    ASSERT_TRUE(parse_protocol_frame(opus, parsed));
    EXPECT_EQ(parsed.nonce, 0x01020304u);
    EXPECT_EQ(parsed.media.size(), media.size());
    EXPECT_EQ(parsed.media.data(), opus.data());
    EXPECT_EQ(parsed.tag.data(), opus.data() + media.size());
    EXPECT_TRUE(parsed.unencrypted.empty());

    // The zero-size range at 10 touches the next range at 10 without overlapping it. The range at
    // 39 of size 1 ends exactly at the end of the 40-byte media.
    const Bytes ranged = reference_seal(kKey, 300, media, {{0, 1}, {10, 0}, {10, 20}, {39, 1}});
    ASSERT_TRUE(parse_protocol_frame(ranged, parsed));
    EXPECT_EQ(parsed.nonce, 300u);
    ASSERT_EQ(parsed.unencrypted.size(), 4u);
    EXPECT_EQ(parsed.unencrypted[2].offset, 10u);
    EXPECT_EQ(parsed.unencrypted[2].size, 20u);
    EXPECT_EQ(parsed.unencrypted[3].offset, 39u);

    // A reused ProtocolFrame forgets the previous frame's ranges.
    ASSERT_TRUE(parse_protocol_frame(opus, parsed));
    EXPECT_TRUE(parsed.unencrypted.empty());
}

TEST(ProtocolFrame, RefusesEverythingElse) {
    const Bytes media = sample_opus(20);
    // The good frame is 20 bytes of media, an 8-byte tag, nonce 0x05, size byte 12 and the two
    // marker bytes: 33 bytes in all.
    const Bytes good = frame_with(media, bytes_of({0x05}));
    ProtocolFrame parsed;
    ASSERT_TRUE(parse_protocol_frame(good, parsed));

    // From the end, positions 1 and 2 are the marker bytes and position 3 is the size byte.
    auto with_byte = [&](std::size_t from_end, std::uint8_t value) {
        Bytes frame = good;
        frame[frame.size() - from_end] = value;
        return frame;
    };
    // The minimum frame is 12 bytes (tag, one nonce byte, size byte, marker), so the last 11 bytes
    // are too short. 0x85 sets the continuation bit, so the nonce would run on into the size byte.
    // FF FF FF FF 10 sets bit 32. Offset 1 with size 2^64 - 1 overflows offset + size. Range 4
    // begins inside range 0 + 5, and range 2 comes after range 8.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"silence", bytes_of({0xF8, 0xFF, 0xFE})},
        {"shorter than the minimum", Bytes(good.end() - 11, good.end())},
        {"no marker", with_byte(1, 0xFB)},
        {"half a marker", with_byte(2, 0x00)},
        {"size below the minimum", with_byte(3, 11)},
        {"size zero", with_byte(3, 0)},
        {"size one beyond the frame", with_byte(3, static_cast<std::uint8_t>(good.size() + 1))},
        {"size beyond the frame", with_byte(3, 0xFF)},
        {"nonce runs into the size byte", frame_with(media, bytes_of({0x85}))},
        {"nonce wider than 32 bits", frame_with(media, bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x10}))},
        {"nonce of 65 bits",
         frame_with(media, bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}))},
        {"range without size", frame_with(media, bytes_of({0x05, 0x02}))},
        {"range past the media", frame_with(media, bytes_of({0x05, 0x10, 0x05}))},
        {"range offset past the media", frame_with(media, bytes_of({0x05, 21, 0x00}))},
        {"range size that wraps",
         frame_with(media, bytes_of({0x05, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0x01}))},
        {"overlapping ranges", frame_with(media, bytes_of({0x05, 0x00, 0x05, 0x04, 0x02}))},
        {"descending ranges", frame_with(media, bytes_of({0x05, 0x08, 0x01, 0x02, 0x01}))},
        {"truncated range offset", frame_with(media, bytes_of({0x05, 0x80}))},
    };
    // Each case is refused.
    for (const auto& [name, frame] : cases)
        EXPECT_FALSE(parse_protocol_frame(frame, parsed)) << name;

    // The edges that are allowed: no media (an empty frame encrypted), ranges that touch, a range
    // that ends at the end of the media, the largest 32-bit nonce.
    EXPECT_TRUE(parse_protocol_frame(frame_with({}, bytes_of({0x00})), parsed));
    // An empty media with nonce 0 is exactly the 12-byte minimum.
    EXPECT_TRUE(parsed.media.empty());
    // Range 0 + 5 touches range 5 + 15, and the second range ends at the media's end, 20.
    EXPECT_TRUE(parse_protocol_frame(frame_with(media, bytes_of({0x05, 0, 5, 5, 15})), parsed));
    // A zero-size range may sit at offset 20, the very end of the media.
    EXPECT_TRUE(parse_protocol_frame(frame_with(media, bytes_of({0x05, 20, 0})), parsed));
    // FF FF FF FF 0F carries 4 × 7 bits plus 0x0F at bit 28, which is 0xFFFFFFFF, the widest nonce
    // accepted.
    EXPECT_TRUE(
        parse_protocol_frame(frame_with(media, bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})), parsed));
    EXPECT_EQ(parsed.nonce, 0xFFFFFFFFu);
}

// 0x01000000 is 2^24, whose fourth ULEB128 group is 8 (8 << 21), hence 80 80 80 08. The written
// size runs from 12 bytes for nonce 0 to 16 for 0xFFFFFFFF.
TEST(ProtocolFrame, WritesOpusSupplementalData) {
    const std::uint8_t tag[kTagSize] = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        std::uint32_t nonce;
        Bytes fields;
    } cases[] = {
        {0, bytes_of({0x00})},
        {127, bytes_of({0x7F})},
        {128, bytes_of({0x80, 0x01})},
        {0x01000000, bytes_of({0x80, 0x80, 0x80, 0x08})},
        {0xFFFFFFFF, bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    };
    for (const auto& c : cases) {
        std::uint8_t out[kMaxOpusSupplementalSize + 4] = {};
        const std::size_t size = write_opus_supplemental(tag, c.nonce, out);
        Bytes expected(tag, tag + kTagSize);
        expected.insert(expected.end(), c.fields.begin(), c.fields.end());
        // The size byte counts the tag, the nonce, itself and the two marker bytes. That is why 3
        // is added to the tag-plus-nonce length.
        expected.push_back(static_cast<std::uint8_t>(expected.size() + 3));
        expected.push_back(0xFA);
        expected.push_back(0xFA);
        EXPECT_EQ(Bytes(out, out + size), expected) << c.nonce;
        EXPECT_LE(size, kMaxOpusSupplementalSize);

        // A 5-byte media in front of the written data gives a frame the parser reads back with the
        // same nonce.
        Bytes frame = sample_opus(5);
        frame.insert(frame.end(), out, out + size);
        ProtocolFrame parsed;
        ASSERT_TRUE(parse_protocol_frame(frame, parsed)) << c.nonce;
        EXPECT_EQ(parsed.nonce, c.nonce);
        EXPECT_EQ(parsed.media.size(), 5u);
    }
}

}  // namespace
