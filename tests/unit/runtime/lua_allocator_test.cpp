// The size-class allocator under Lua states: resizing keeps the bytes across classes and the
// heap, freed blocks are reused, and a Lua state runs on it.
#include "runtime/lua_allocator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <lua.hpp>

namespace kiln {
namespace {

void fill(void* block, std::size_t size, unsigned char seed) {
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(seed + i);
    }
}

bool holds(const void* block, std::size_t size, unsigned char seed) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<unsigned char>(seed + i)) {
            return false;
        }
    }
    return true;
}

TEST(LuaAllocator, ResizingKeepsTheBytesBetweenClassesAndTheHeap) {
    struct Case {
        std::size_t from;
        std::size_t to;
    };
    const Case cases[] = {
        {1, 16},     {16, 17},    {17, 16},     {40, 256},    {256, 257}, {257, 256},
        {257, 320},  {320, 321},  {1024, 1025}, {1025, 1024}, {1000, 40}, {100, 5000},
        {5000, 100}, {300, 9000}, {9000, 300},  {255, 1},     {1, 1},
    };
    LuaAllocator allocator;
    for (const Case& c : cases) {
        void* block = allocator.reallocate(nullptr, LUA_TTABLE, c.from);
        ASSERT_NE(block, nullptr);
        fill(block, c.from, 7);
        void* resized = allocator.reallocate(block, c.from, c.to);
        ASSERT_NE(resized, nullptr) << c.from << " -> " << c.to;
        EXPECT_TRUE(holds(resized, std::min(c.from, c.to), 7)) << c.from << " -> " << c.to;
        fill(resized, c.to, 9);  // the whole new size is usable
        EXPECT_EQ(allocator.reallocate(resized, c.to, 0), nullptr);
    }
    EXPECT_EQ(allocator.reallocate(nullptr, LUA_TSTRING, 0), nullptr);
}

TEST(LuaAllocator, BlocksHeldAtOnceNeverOverlapAndFreedOnesAreReused) {
    LuaAllocator allocator;
    // More blocks than one chunk holds, of every small size, each written whole.
    std::vector<std::pair<void*, std::size_t>> held;
    for (int round = 0; round < 40; ++round) {
        for (std::size_t size = 1; size <= LuaAllocator::kMaxSmall; size += 37) {
            void* block = allocator.reallocate(nullptr, 0, size);
            ASSERT_NE(block, nullptr);
            fill(block, size, static_cast<unsigned char>(held.size()));
            held.emplace_back(block, size);
        }
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(holds(held[i].first, held[i].second, static_cast<unsigned char>(i))) << i;
    }
    const std::size_t chunk_bytes = allocator.chunk_bytes();
    EXPECT_GT(chunk_bytes, LuaAllocator::kChunkSize);

    std::set<void*> freed;
    for (const auto& [block, size] : held) {
        freed.insert(block);
        allocator.reallocate(block, size, 0);
    }
    // Allocating the same again takes the freed blocks, not new chunks.
    for (const auto& [block, size] : held) {
        void* again = allocator.reallocate(nullptr, 0, size);
        EXPECT_EQ(freed.count(again), 1u);
        allocator.reallocate(again, size, 0);
    }
    EXPECT_EQ(allocator.chunk_bytes(), chunk_bytes);
}

TEST(LuaAllocator, ALuaStateRunsOnIt) {
    LuaAllocator allocator;
    lua_State* L = lua_newstate(LuaAllocator::lua_alloc, &allocator);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    // Tables and strings of every size, grown, shrunk and collected many times over.
    const char* script = R"(
        local total = 0
        for round = 1, 200 do
            local t = {}
            for i = 1, round do
                t[i] = string.rep("x", i) .. round
                t["k" .. i] = {i, tostring(i)}
            end
            for i = 1, round do
                total = total + #t[i] + t["k" .. i][1]
                t["k" .. i] = nil
            end
            collectgarbage("step")
        end
        collectgarbage()
        return total
    )";
    ASSERT_EQ(luaL_dostring(L, script), LUA_OK) << lua_tostring(L, -1);
    lua_Integer expected = 0;
    for (int round = 1; round <= 200; ++round) {
        for (int i = 1; i <= round; ++i) {
            expected += i + static_cast<lua_Integer>(std::to_string(round).size()) + i;
        }
    }
    EXPECT_EQ(lua_tointeger(L, -1), expected);
    lua_close(L);
}

}  // namespace
}  // namespace kiln
