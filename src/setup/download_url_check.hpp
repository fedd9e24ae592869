#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace kiln::setup {

// Accepts https URLs, and plain http URLs whose host is a loopback address (localhost,
// 127.x.x.x, ::1): nothing the updater fetches travels unencrypted beyond this machine. The
// host is taken from the parsed URL, never searched for in the text. Otherwise returns code 9
// with `refusal` as the message (a URL that cannot be parsed gives the parser's message).
Error check_download_url(std::string_view url, const std::string& refusal);

// The same rule for every redirect a request follows (an HttpRequest::redirect_check): a hop
// that check_download_url refuses ends the request with code 9, `refusal` followed by
// " (redirected to <url>)" and the given module and function.
std::function<Error(const std::string& next_url)> download_redirect_rule(std::string refusal,
                                                                         std::string module,
                                                                         std::string function);

}  // namespace kiln::setup
