#pragma once

#include <string>
#include <string_view>

namespace kiln::discordvoice {

// The voice gateway URL (version 8) for the endpoint of a VOICE_SERVER_UPDATE: any "wss://" or
// "ws://" prefix and a default port (":80", ":443") at the end are dropped, "wss://" is put in
// front, and "?v=8" is added ("/?v=8" when there is no path yet). An endpoint that already has
// a query is used as it is.
std::string voice_gateway_url(std::string_view endpoint);

}  // namespace kiln::discordvoice
