#pragma once

#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace kiln::discord {

// The gateway URL to connect to: KILN_DISCORD_GATEWAY when set (and not empty), else Discord's
// gateway, with the query "?v=10&encoding=json" added unless the URL already has a query. A value
// that is set but not allowed (is_allowed_gateway_url) is never replaced by Discord's gateway:
// `error` is set instead (code 9, module "discord", function "Client.login", a message naming the
// variable) and "" is returned.
std::string gateway_url(Error& error);

// `url` without trailing slashes plus "/?v=10&encoding=json"; a URL with a query is kept as is.
std::string with_gateway_query(std::string_view url);

// True for wss URLs, and for ws URLs whose host is a loopback address.
bool is_allowed_gateway_url(std::string_view text);

}  // namespace kiln::discord
