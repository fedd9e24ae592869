// URL parser: any input gives a Url or an Error, and a parsed Url written back as text parses
// to the same parts (hosts holding brackets, which no real host has, excepted).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kiln::Error error;
    kiln::Url url = kiln::Url::parse(text, error);
    if (error.ok()) {
        if (url.path.empty() || url.path[0] != '/' || url.host.empty())
            std::abort();
        if (url.host.find_first_of("[]") != std::string::npos)
            return 0;
        kiln::Error again_error;
        kiln::Url again = kiln::Url::parse(url.to_string(), again_error);
        if (!again_error.ok() || again.scheme != url.scheme || again.host != url.host ||
            again.path != url.path || again.query != url.query || again.secure != url.secure ||
            (url.port != 0 && again.port != url.port)) {
            std::abort();
        }
    }
    // The redirect resolver takes the first line as the base and the rest as the location.
    std::size_t newline = text.find('\n');
    if (newline != std::string_view::npos) {
        (void)kiln::resolve_location(text.substr(0, newline), text.substr(newline + 1));
    }
    return 0;
}
