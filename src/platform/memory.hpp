#pragma once

#include <cstddef>

namespace kiln::platform {

// Hints that the whole pages inside [data, data + size) will be filled soon and should be
// backed by transparent huge pages where the system allows it. Large downloads held in memory
// then take a page fault per 2 MiB instead of per 4 KiB. Only a hint: never fails.
void advise_huge_pages(void* data, std::size_t size);

// Process-wide allocator settings for a long-running program that parses large payloads
// repeatedly: freed memory up to a few tens of MiB stays in the process instead of being returned
// to the system and faulted in again on the next parse.
void configure_allocator();

}  // namespace kiln::platform
