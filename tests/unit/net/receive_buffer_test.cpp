#include "net/receive_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kiln {
namespace {

std::string contents(const ReceiveBuffer& buffer) {
    return std::string(buffer.data(), buffer.size());
}

// Writes `text` the way a stream read does: into the room prepare() returns.
void receive(ReceiveBuffer& buffer, const std::string& text) {
    char* room = buffer.prepare(text.size());
    ASSERT_GE(buffer.free_space(), text.size());
    std::memcpy(room, text.data(), text.size());
    buffer.commit(text.size());
}

TEST(ReceiveBuffer, KeepsBytesInOrderAcrossMovesAndGrowth) {
    ReceiveBuffer buffer;
    receive(buffer, "abcdef");
    buffer.consume(2);
    EXPECT_EQ(contents(buffer), "cdef");
    // Needs more room than is left after the data: the data moves or grows, unchanged.
    const std::size_t capacity = buffer.capacity();
    receive(buffer, std::string(capacity, 'x'));
    EXPECT_EQ(contents(buffer), "cdef" + std::string(capacity, 'x'));
    buffer.consume(4 + capacity);
    EXPECT_TRUE(buffer.empty());
    buffer.append("gh", 2);
    EXPECT_EQ(contents(buffer), "gh");
}

TEST(ReceiveBuffer, LargeStorageIsGivenBackOnceEmpty) {
    constexpr std::size_t kLimit = 1024 * 1024;
    ReceiveBuffer buffer;
    receive(buffer, std::string(4 * kLimit, 'f'));
    buffer.consume(4 * kLimit - 1);
    buffer.release_if_empty_above(kLimit);
    EXPECT_GE(buffer.capacity(), 4 * kLimit);  // one byte is still waiting
    buffer.consume(1);
    buffer.release_if_empty_above(kLimit);
    EXPECT_EQ(buffer.capacity(), 0u);

    receive(buffer, std::string(1000, 's'));
    buffer.consume(1000);
    buffer.release_if_empty_above(kLimit);
    EXPECT_GT(buffer.capacity(), 0u);  // small storage is kept for the next read
}

}  // namespace
}  // namespace kiln
