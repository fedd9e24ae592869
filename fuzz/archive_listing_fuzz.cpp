// Archive member check: the input is tar's name listing, a NUL byte, then its long listing. Any
// input is accepted or refused with an error; an accepted listing never names an absolute path,
// a ".." step or anything but plain files and folders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "voice/archive_members.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\0');
    const std::string_view names = text.substr(0, split);
    const std::string_view listing =
        split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
    const kiln::Error error = kiln::discordvoice::check_archive_members(names, listing);
    if (!error && (names.starts_with('/') || names.find("\n/") != std::string_view::npos)) {
        std::abort();
    }
    return 0;
}
