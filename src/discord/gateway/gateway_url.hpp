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

// `url` (already with its query) asking for "compress=zlib-stream"; a URL that names a
// compression of its own is kept as is.
std::string with_zlib_stream_query(std::string url);

// How a bot reaches the gateway, from the environment.
struct GatewayEnvironment {
    // KILN_DISCORD_COMPRESS=zlib-stream: payloads come deflated in one zlib stream per connection.
    bool zlib_stream = false;
    // KILN_DISCORD_GATEWAY_PROXY=1 together with KILN_DISCORD_GATEWAY: a gateway proxy holds the
    // real connections, so every connection and resume goes to the configured URL and shards are
    // not paced here. Without KILN_DISCORD_GATEWAY the switch has no effect.
    bool behind_proxy = false;
};

// Reads the switches above. With `warn`, a switch that has no effect (a proxy switch without
// KILN_DISCORD_GATEWAY, an unknown compression) is logged as a warning.
GatewayEnvironment gateway_environment(bool warn);

}  // namespace kiln::discord
