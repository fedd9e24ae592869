// Size-class allocator for a Lua state.
//
// Invariants:
// - A block Lua knows with size s (0 < s <= kMaxSmall) lies in one of chunks_ and occupies
//   class_bytes(class_of(s)) bytes; every other block comes from std::malloc/std::realloc.
// - free_[c] lists blocks of class c that Lua does not hold; each lies in one of chunks_.
// - [carve_, carve_ + carve_left_) lies in the newest chunk and belongs to no block.
// - Under AddressSanitizer, free blocks and uncarved memory are poisoned, so a use after free in
//   Lua's memory is still reported until the block is handed out again.
#include "runtime/lua_allocator.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KILN_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KILN_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KILN_POISON(address, size) ((void)(address), (void)(size))
#define KILN_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace kiln {

LuaAllocator::~LuaAllocator() {
    for (auto& chunk : chunks_) {
        KILN_UNPOISON(chunk.get(), kChunkSize);
    }
}

void* LuaAllocator::lua_alloc(void* user_data, void* block, std::size_t old_size,
                              std::size_t new_size) noexcept {
    return static_cast<LuaAllocator*>(user_data)->reallocate(block, old_size, new_size);
}

void* LuaAllocator::reallocate(void* block, std::size_t old_size, std::size_t new_size) noexcept {
    if (block == nullptr) {
        return new_size == 0 ? nullptr : allocate(new_size);
    }
    if (new_size == 0) {
        release(block, old_size);
        return nullptr;
    }
    const bool old_small = old_size <= kMaxSmall;
    const bool new_small = new_size <= kMaxSmall;
    if (!old_small && !new_small) {
        return std::realloc(block, new_size);
    }
    if (old_small && new_small && class_of(old_size) == class_of(new_size)) {
        return block;
    }
    void* moved = allocate(new_size);
    if (moved == nullptr) {
        return nullptr;  // the old block stays valid, as with realloc
    }
    std::memcpy(moved, block, std::min(old_size, new_size));
    release(block, old_size);
    return moved;
}

void* LuaAllocator::allocate(std::size_t size) noexcept {
    return size <= kMaxSmall ? allocate_small(class_of(size)) : std::malloc(size);
}

void LuaAllocator::release(void* block, std::size_t size) noexcept {
    if (size <= kMaxSmall) {
        release_small(block, class_of(size));
    } else {
        std::free(block);
    }
}

void* LuaAllocator::allocate_small(std::size_t size_class) noexcept {
    const std::size_t bytes = class_bytes(size_class);
    if (FreeBlock* block = free_[size_class]) {
        KILN_UNPOISON(block, bytes);
        free_[size_class] = block->next;
        return block;
    }
    if (carve_left_ < bytes && !add_chunk()) {
        return nullptr;
    }
    char* block = carve_;
    carve_ += bytes;
    carve_left_ -= bytes;
    KILN_UNPOISON(block, bytes);
    return block;
}

void LuaAllocator::release_small(void* block, std::size_t size_class) noexcept {
    auto* free_block = static_cast<FreeBlock*>(block);
    free_block->next = free_[size_class];
    free_[size_class] = free_block;
    KILN_POISON(block, class_bytes(size_class));
}

bool LuaAllocator::add_chunk() noexcept {
    // What is left of the current chunk goes to the free lists of the classes it still fits.
    while (carve_left_ >= kGranule) {
        std::size_t size_class = kClasses - 1;
        while (class_bytes(size_class) > carve_left_) {
            --size_class;
        }
        const std::size_t bytes = class_bytes(size_class);
        KILN_UNPOISON(carve_, bytes);
        release_small(carve_, size_class);
        carve_ += bytes;
        carve_left_ -= bytes;
    }
    try {
        chunks_.reserve(chunks_.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunkSize]);
    if (!chunk) {
        return false;
    }
    carve_ = chunk.get();
    carve_left_ = kChunkSize;
    KILN_POISON(carve_, carve_left_);
    chunks_.push_back(std::move(chunk));
    return true;
}

}  // namespace kiln
