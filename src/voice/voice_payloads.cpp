/*
 * Builds each outgoing voice gateway message as a JSON object holding the op number and a "d"
 * object, serialised by Json::dump. Every builder goes through the one helper below, so all of
 * them share the envelope shape.
 */
#include "voice/voice_payloads.hpp"

namespace kiln::discordvoice {
namespace {

std::string payload(int op, Json::Object data) {
    return Json(Json::Object{{"op", op}, {"d", Json(std::move(data))}}).dump();
}

}  // namespace

std::string identify_payload(const VoiceIdentity& identity) {
    return payload(0, {{"server_id", identity.guild_id},
                       {"user_id", identity.user_id},
                       {"session_id", identity.session_id},
                       {"token", identity.token},
                       {"max_dave_protocol_version", 1}});
}

std::string select_protocol_payload(const std::string& address, std::uint16_t port,
                                    std::string_view mode) {
    // The port is widened to int and stored as a plain JSON number; mode is the transport mode's
    // name.
    Json::Object data{{"address", address}, {"port", static_cast<int>(port)}, {"mode", mode}};
    return payload(1, {{"protocol", "udp"}, {"data", Json(std::move(data))}});
}

std::string heartbeat_payload(std::int64_t now_ms, std::int64_t seq_ack) {
    return payload(3, {{"t", now_ms}, {"seq_ack", seq_ack}});
}

// Speaking is sent as 1 or 0 rather than as a boolean. The SSRC is passed as a 64-bit integer,
// which holds every 32-bit value.
std::string speaking_payload(bool speaking, std::uint32_t ssrc) {
    return payload(
        5,
        {{"speaking", speaking ? 1 : 0}, {"delay", 0}, {"ssrc", static_cast<std::int64_t>(ssrc)}});
}

std::string resume_payload(const VoiceIdentity& identity, std::int64_t seq_ack) {
    return payload(7, {{"server_id", identity.guild_id},
                       {"session_id", identity.session_id},
                       {"token", identity.token},
                       {"seq_ack", seq_ack}});
}

// op is passed through, so this one builder serves both Transition Ready and Invalid Commit
// Welcome.
std::string transition_payload(int op, std::uint16_t transition_id) {
    return payload(op, {{"transition_id", static_cast<int>(transition_id)}});
}

}  // namespace kiln::discordvoice
