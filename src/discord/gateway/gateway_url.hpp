#pragma once

#include <string>
#include <string_view>

namespace kiln::discord {

// The gateway URL to connect to: KILN_DISCORD_GATEWAY when set, else Discord's gateway, with
// the query "?v=10&encoding=json" added unless the URL already has a query.
std::string gateway_url();

// `url` without trailing slashes plus "/?v=10&encoding=json"; a URL with a query is kept as is.
std::string with_gateway_query(std::string_view url);

// True for wss URLs, and for ws URLs whose host is a loopback address.
bool is_allowed_gateway_url(std::string_view text);

}  // namespace kiln::discord
