#pragma once

#include <string>
#include <string_view>

namespace kiln::discord {

// The URL a REST call goes to: `path` itself when it begins with "http://" or "https://",
// otherwise `api_base` + "/" + `path` (no second slash when `path` has one). Bytes that cannot
// stand in a request line (controls, space, DEL, "#", non-ASCII) are percent-encoded, so a path
// built from outside text cannot split the request; existing "%" escapes are kept.
std::string rest_url(std::string_view api_base, std::string_view path);

// True when both URLs parse and have the same scheme, host (ignoring case) and port.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace kiln::discord
