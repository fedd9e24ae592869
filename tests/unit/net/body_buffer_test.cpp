// How a response body held in memory grows: an announced length is reserved once and the body is
// written in place; a body of unknown length never grows past the limit, and no copy while it
// grows moves more than half the limit (so the memory an endless body takes peaks near the
// limit, not near twice it).
#include "net/body_buffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kiln {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

TEST(BodyBuffer, AnnouncedLengthIsReservedOnceAndWrittenInPlace) {
    struct Case {
        std::uint64_t length;
        std::size_t limit;
        std::size_t max_reserve;
        std::size_t reserved;  // capacity right after expect()
    };
    for (const Case& c :
         {Case{3 * kMiB + 5, 256 * kMiB, 256 * kMiB, 3 * kMiB + 5},
          Case{100 * kMiB, 8 * kMiB, 256 * kMiB, 8 * kMiB},
          Case{100 * kMiB, 256 * kMiB, 4 * kMiB, 4 * kMiB}, Case{10, 256 * kMiB, 256 * kMiB, 15}}) {
        SCOPED_TRACE(c.length);
        BodyBuffer body(c.limit, c.max_reserve);
        body.expect(c.length);
        EXPECT_EQ(body.capacity(), c.reserved);
        if (c.reserved < c.length)
            continue;
        const char* block = body.text().data();
        const std::string piece(4096, 'x');
        for (std::uint64_t written = 0; written < c.length; written += piece.size()) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), c.length - written));
            ASSERT_TRUE(body.append(std::string_view(piece).substr(0, n)));
        }
        EXPECT_EQ(body.size(), c.length);
        EXPECT_EQ(body.text().data(), block) << "the body was moved while it arrived";
    }
}

TEST(BodyBuffer, UnknownLengthStopsAtTheLimitAndCopiesAtMostHalfOfIt) {
    for (std::size_t limit :
         {std::size_t{10}, std::size_t{64 * 1024 + 1}, 3 * kMiB + 17, 16 * kMiB}) {
        SCOPED_TRACE(limit);
        BodyBuffer body(limit, limit);
        const std::string piece(1000, 'y');
        std::size_t capacity = body.capacity();
        std::size_t largest_copy = 0;
        while (body.append(piece)) {
            if (body.capacity() != capacity) {
                largest_copy = std::max(largest_copy, body.size() - piece.size());
                capacity = body.capacity();
            }
            ASSERT_LE(body.capacity(), std::max<std::size_t>(limit, 15));
        }
        EXPECT_GT(body.size() + piece.size(), limit);
        EXPECT_LE(largest_copy, limit / 2);
        // What still fits is accepted up to the limit exactly; one byte more is refused.
        EXPECT_TRUE(body.append(std::string(limit - body.size(), 'z')));
        EXPECT_EQ(body.size(), limit);
        EXPECT_FALSE(body.append("!"));
        EXPECT_EQ(body.size(), limit);
    }
}

}  // namespace
}  // namespace kiln
