#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace kiln {

// The memory of one Lua state. Lua makes and frees small objects at a high rate (every table,
// string and closure of every event), and frees them in bursts when the collector sweeps: small
// blocks come from one free list per size class, carved from chunks taken from the C heap, so
// a block is reused in a few instructions and the heap is neither searched nor trimmed and grown
// again after each sweep. Larger blocks go to the C heap.
//
// A block's class follows from the size Lua states for it (Lua passes the old size to every
// reallocation and free), so blocks carry no header. Chunks are kept until the allocator is
// destroyed: a state's small-object memory stays at its peak instead of going back to the heap.
// One thread at a time, like the state it serves.
class LuaAllocator {
  public:
    // Blocks up to this size come from the free lists: in classes kGranule bytes apart up to
    // kFineLimit (objects, short strings), kCoarseGranule bytes apart above (the slots of
    // tables with a few dozen keys, longer strings).
    static constexpr std::size_t kMaxSmall = 1024;
    static constexpr std::size_t kGranule = 16;
    static constexpr std::size_t kFineLimit = 256;
    static constexpr std::size_t kCoarseGranule = 64;
    static constexpr std::size_t kChunkSize = 64 * 1024;

    LuaAllocator() = default;
    ~LuaAllocator();
    LuaAllocator(const LuaAllocator&) = delete;
    LuaAllocator& operator=(const LuaAllocator&) = delete;

    // lua_Alloc semantics: `block` null allocates `new_size` bytes (`old_size` is then a type
    // tag, ignored); `new_size` 0 frees and returns null; otherwise resizes, keeping the first
    // min(old_size, new_size) bytes. Returns null when the memory cannot be had.
    void* reallocate(void* block, std::size_t old_size, std::size_t new_size) noexcept;

    // The lua_Alloc function; `user_data` is the allocator.
    static void* lua_alloc(void* user_data, void* block, std::size_t old_size,
                           std::size_t new_size) noexcept;

    // Bytes held in chunks for small blocks (in use or free).
    std::size_t chunk_bytes() const noexcept { return chunks_.size() * kChunkSize; }

  private:
    static constexpr std::size_t kFineClasses = kFineLimit / kGranule;
    static constexpr std::size_t kClasses =
        kFineClasses + (kMaxSmall - kFineLimit) / kCoarseGranule;

    struct FreeBlock {
        FreeBlock* next;
    };

    // The class of a block of `size` bytes (0 < size <= kMaxSmall), and the bytes it occupies.
    static std::size_t class_of(std::size_t size) noexcept {
        return size <= kFineLimit ? (size - 1) / kGranule
                                  : kFineClasses + (size - kFineLimit - 1) / kCoarseGranule;
    }
    static std::size_t class_bytes(std::size_t size_class) noexcept {
        return size_class < kFineClasses
                   ? (size_class + 1) * kGranule
                   : kFineLimit + (size_class - kFineClasses + 1) * kCoarseGranule;
    }
    void* allocate(std::size_t size) noexcept;
    void release(void* block, std::size_t size) noexcept;
    void* allocate_small(std::size_t size_class) noexcept;
    void release_small(void* block, std::size_t size_class) noexcept;
    // Takes a new chunk; false when the heap has none to give.
    bool add_chunk() noexcept;

    std::array<FreeBlock*, kClasses> free_{};
    // The part of the newest chunk not carved into blocks yet.
    char* carve_ = nullptr;
    std::size_t carve_left_ = 0;
    std::vector<std::unique_ptr<char[]>> chunks_;
};

}  // namespace kiln
