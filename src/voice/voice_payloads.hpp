#pragma once

#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace kiln::discordvoice {

// The JSON payloads this client sends on the voice gateway, each {"op": op, "d": content},
// serialised compactly.

struct VoiceIdentity {
    std::string guild_id;
    std::string user_id;
    std::string session_id;
    std::string token;
};

// op 0: server, user, session, token and "max_dave_protocol_version" 1.
std::string identify_payload(const VoiceIdentity& identity);
// op 1: {"protocol": "udp", "data": {"address", "port", "mode"}}.
std::string select_protocol_payload(const std::string& address, std::uint16_t port,
                                    std::string_view mode);
// op 3: {"t": now in ms since the Unix epoch, "seq_ack": the last sequence received, -1 for none}.
std::string heartbeat_payload(std::int64_t now_ms, std::int64_t seq_ack);
// op 5: {"speaking": 1 or 0, "delay": 0, "ssrc": our SSRC}.
std::string speaking_payload(bool speaking, std::uint32_t ssrc);
// op 7: {"server_id", "session_id", "token", "seq_ack"}.
std::string resume_payload(const VoiceIdentity& identity, std::int64_t seq_ack);
// op 23 (DAVE Transition Ready) and op 31 (DAVE Invalid Commit Welcome): {"transition_id": id}.
std::string transition_payload(int op, std::uint16_t transition_id);

}  // namespace kiln::discordvoice
