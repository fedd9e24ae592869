#pragma once

#include <string>

namespace kiln::bench {

// Deterministic gateway-like payloads for the JSON benchmark, shaped after what a bot receives:
// a MESSAGE_CREATE dispatch of about 2 KB and a GUILD_CREATE dispatch of a large guild of about
// 1 MB (members, channels, roles, emojis, presences).
std::string message_create_payload();
std::string guild_create_payload();

}  // namespace kiln::bench
