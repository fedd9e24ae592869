#pragma once

#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace kiln::setup {

// Accepts https URLs, and plain http URLs whose host is a loopback address (localhost,
// 127.x.x.x, ::1): nothing the updater fetches travels unencrypted beyond this machine. The
// host is taken from the parsed URL, never searched for in the text. Otherwise returns code 9
// with `refusal` as the message (a URL that cannot be parsed gives the parser's message).
Error check_download_url(std::string_view url, const std::string& refusal);

}  // namespace kiln::setup
