#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kiln {

// A parsed HTTP response. Header names are kept as received; when a name arrives twice with
// exactly the same bytes, the first value is kept.
struct HttpResponse {
    std::int32_t status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;
    std::string body;

    // Value of the first header (in map order) whose name equals `name` ignoring ASCII case, or
    // an empty string.
    std::string header(std::string_view name) const;
};

}  // namespace kiln
