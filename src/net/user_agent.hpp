#pragma once

#include <string_view>

namespace kiln {

// Sent by HTTP requests, the WebSocket handshake and REST calls unless the caller sets its own.
inline constexpr std::string_view kDefaultUserAgent =
    "DiscordBot (https://github.com/ravelin-rt/ravelin, 1.0.0)";

}  // namespace kiln
