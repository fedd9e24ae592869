// ULEB128 as DAVE frames carry it: sizes and encodings, and reads that stay inside their input.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "dave_frame_reference.hpp"
#include "voice/dave/uleb128.hpp"

namespace {

using namespace kiln::discordvoice::dave;
using kiln::dave_test::bytes_of;

// 300 has low seven bits 0x2C, written with the continuation bit as 0xAC, then 2. The uint64
// maximum needs ten bytes, the last holding only its top bit as 0x01.
TEST(Uleb128, EncodesAndDecodesKnownValues) {
    const struct {
        std::uint64_t value;
        Bytes encoded;
    } cases[] = {
        {0, bytes_of({0x00})},
        {1, bytes_of({0x01})},
        {127, bytes_of({0x7F})},
        {128, bytes_of({0x80, 0x01})},
        {300, bytes_of({0xAC, 0x02})},
        {16383, bytes_of({0xFF, 0x7F})},
        {16384, bytes_of({0x80, 0x80, 0x01})},
        {0xFFFFFFFFu, bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {std::numeric_limits<std::uint64_t>::max(),
         bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
    };
    for (const auto& c : cases) {
        std::uint8_t buffer[kMaxUleb128Size + 1] = {};
        ASSERT_EQ(uleb128_size(c.value), c.encoded.size()) << c.value;
        ASSERT_EQ(write_uleb128(c.value, buffer), c.encoded.size()) << c.value;
        EXPECT_EQ(Bytes(buffer, buffer + c.encoded.size()), c.encoded) << c.value;

        Bytes input = c.encoded;
        input.push_back(0x55);  // whatever follows stays unread
        std::size_t at = 0;
        std::uint64_t value = 0;
        ASSERT_TRUE(read_uleb128(input, at, value)) << c.value;
        EXPECT_EQ(value, c.value);
        // The read position advances exactly over the encoding and leaves the 0x55 after it.
        EXPECT_EQ(at, c.encoded.size());
    }
}

// A failed read leaves both the position and the value untouched. In the 65-bit case, the tenth
// byte 0x02 would set bit 64. The 11-byte case encodes zero but passes the ten-byte limit.
TEST(Uleb128, RefusesTruncatedAndOversizedValuesWithoutMoving) {
    const Bytes cases[] = {
        {},                            // nothing
        bytes_of({0x80}),              // ends inside the value
        bytes_of({0xFF, 0xFF, 0xFF}),  // ends inside the value
        bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}),        // 65 bits
        bytes_of({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),  // 11 bytes
    };
    for (const Bytes& input : cases) {
        std::size_t at = 0;
        std::uint64_t value = 77;
        EXPECT_FALSE(read_uleb128(input, at, value)) << input.size();
        EXPECT_EQ(at, 0u);
        EXPECT_EQ(value, 77u);
    }
    // A start beyond the end reads nothing.
    const Bytes one = bytes_of({0x01});
    // A start past the input's end is refused rather than read.
    std::size_t at = 5;
    std::uint64_t value = 0;
    EXPECT_FALSE(read_uleb128(one, at, value));
}

TEST(Uleb128, AcceptsRedundantZeroGroupsWithinTenBytes) {
    // Groups of zero after the first byte change nothing, so the value is 5. These four bytes stay
    // within the ten-byte limit.
    const Bytes padded = bytes_of({0x85, 0x80, 0x80, 0x00});
    std::size_t at = 0;
    std::uint64_t value = 0;
    ASSERT_TRUE(read_uleb128(padded, at, value));
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(at, 4u);
}

}  // namespace
