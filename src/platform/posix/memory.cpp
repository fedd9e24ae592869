#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace kiln::platform {

void advise_huge_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::size_t kHugePage = 2 * 1024 * 1024;
    if (size < 2 * kHugePage)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
    if (last > first) {
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

void configure_allocator() {
#ifdef M_TRIM_THRESHOLD
    constexpr int kRetainedBytes = 32 * 1024 * 1024;
    mallopt(M_TRIM_THRESHOLD, kRetainedBytes);
    mallopt(M_MMAP_THRESHOLD, kRetainedBytes);
#endif
}

}  // namespace kiln::platform
