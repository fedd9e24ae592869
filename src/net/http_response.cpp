#include "net/http_response.hpp"

#include "core/ascii.hpp"

namespace kiln {

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii_iequals(key, name))
            return value;
    }
    return {};
}

}  // namespace kiln
