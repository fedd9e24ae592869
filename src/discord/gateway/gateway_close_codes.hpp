#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiln::discord {

// The close code with which the client ends a connection it wants to resume on a new one: the
// session stays resumable on Discord's side (1000 and 1001 end it).
inline constexpr int kResumableCloseCode = 4000;

// Close codes of the Discord gateway that end a bot's session for good: reconnecting with the
// same settings can only fail again (4004 authentication failed, 4010 invalid shard, 4011
// sharding required, 4012 invalid API version, 4013 invalid intents, 4014 disallowed intents).
bool is_final_close_code(int code);

// Close codes after which the session cannot be resumed and a new one must be identified
// (4007 invalid sequence, 4009 session timed out).
bool ends_session(int code);

// What a bot author needs to know about a final close code: what Discord refused and what to
// change. `intents` and the shard pair are the values sent in Identify.
std::string final_close_message(int code, std::int64_t intents, int shard_id, int shard_count);

// The close code of a WebSocket close payload (its first two bytes, big-endian), or -1 when the
// payload carries none.
int close_code_of(std::string_view close_payload);

}  // namespace kiln::discord
