// One gateway connection: the opcodes of Discord's gateway (API version 10, JSON) between a
// connect and the end of that connection.
//
// Invariants: Identify or Resume is the first payload sent after Hello and nothing queued by the
// bot goes out before it; queued payloads leave only as far as the send window allows, with
// room kept for heartbeats, Identify and Resume; the token never reaches a log line.
#include "discord/gateway/gateway_connection.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <string_view>

#include "discord/gateway/event_names.hpp"
#include "discord/gateway/gateway_close_codes.hpp"
#include "discord/gateway/gateway_deliveries.hpp"
#include "discord/gateway/gateway_outbox.hpp"
#include "discord/gateway/gateway_session_state.hpp"
#include "discord/gateway/gateway_status.hpp"
#include "discord/gateway/gateway_transport.hpp"
#include "discord/token_redaction.hpp"
#include "platform/clock.hpp"
#include "platform/os_name.hpp"
#include "runtime/log.hpp"
#include "runtime/stop_signal.hpp"

namespace kiln::discord {
namespace {

constexpr const char* kCategory = "discord";
constexpr std::int64_t kDefaultHeartbeatInterval = 41250;

enum Opcode : int {
    kDispatch = 0,
    kHeartbeat = 1,
    kIdentify = 2,
    kResume = 6,
    kReconnect = 7,
    kInvalidSession = 9,
    kHello = 10,
    kHeartbeatAck = 11,
};

const std::string& os_name() {
    static const std::string name = platform::os_name();
    return name;
}

}  // namespace

Json gateway_payload(int op, Json data) {
    Json::Object members;
    members.reserve(2);
    members.emplace("d", std::move(data));
    members.emplace("op", op);
    return Json(std::move(members));
}

GatewayConnection::GatewayConnection(Session session)
    : session_(session),
      heartbeat_interval_(kDefaultHeartbeatInterval),
      connected_at_(platform::monotonic_ms()),
      send_window_(session.options.send_limit, session.options.send_window_ms,
                   session.options.send_reserve) {
    session_.outbox.set_flowing(false);
    session_.status.latency = -1;
    session_.status.last_ping_timestamp = 0;
}

bool GatewayConnection::hello_overdue() const {
    return !hello_received_ &&
           platform::monotonic_ms() - connected_at_ >= session_.options.hello_timeout_ms;
}

int GatewayConnection::next_receive_timeout() const {
    std::int64_t timeout = session_.options.receive_slice_ms;
    if (hello_received_ && heartbeat_interval_ > 0 && last_heartbeat_sent_ != 0) {
        const std::int64_t due =
            last_heartbeat_sent_ + heartbeat_interval_ - platform::monotonic_ms();
        timeout = std::min(timeout, due);
    }
    return static_cast<int>(std::max<std::int64_t>(timeout, 1));
}

void GatewayConnection::heartbeat_tick() {
    if (!hello_received_ || heartbeat_interval_ <= 0) {
        return;
    }
    const std::int64_t now = platform::monotonic_ms();
    if (last_heartbeat_sent_ != 0 && now - last_heartbeat_sent_ < heartbeat_interval_) {
        return;
    }
    if (!heartbeat_acked_ && last_heartbeat_sent_ != 0 && !reads_paused_since_heartbeat_) {
        logger().warn(kCategory, "Heartbeat ACK missing, reconnecting");
        close_for_reconnect("heartbeat ack missing");
        return;
    }
    send_heartbeat();
}

void GatewayConnection::send_heartbeat() {
    const std::int64_t sequence = session_.state.sequence();
    heartbeat_acked_ = false;
    reads_paused_since_heartbeat_ = false;
    last_heartbeat_sent_ = platform::monotonic_ms();
    last_heartbeat_wall_ = platform::wall_clock_ms();
    (void)send_payload(gateway_payload(kHeartbeat, sequence >= 0 ? Json(sequence) : Json()), false);
}

void GatewayConnection::close_for_reconnect(std::string_view reason) {
    session_.transport.close(kResumableCloseCode, reason);
}

void GatewayConnection::flush_outbox() {
    if (!identified_ || session_.outbox.empty()) {
        return;
    }
    const auto room =
        static_cast<std::size_t>(send_window_.room_for_queued(platform::monotonic_ms()));
    std::deque<Json> batch = session_.outbox.take(room);
    while (!batch.empty()) {
        if (send_payload(batch.front(), false)) {
            // The connection is gone: what was not sent waits for the next one, in order.
            session_.outbox.put_back(std::move(batch));
            return;
        }
        batch.pop_front();
    }
    session_.outbox.sent();
}

Error GatewayConnection::handle_text(std::string text) {
    return handle_text(std::move(text), session_.deliveries.spare_document());
}

Error GatewayConnection::handle_text(std::string text, JsonDocument document) {
    if (abandoned_) {
        return {};
    }
    if (logger().enabled(LogLevel::Trace)) {
        logger().trace(kCategory, redact("Gateway recv " + text));
    }
    // Parsed into the buffers of a document already delivered, so the session thread both makes
    // and frees them.
    Error error;
    document.assign(std::move(text), error, JsonNumberRange::Saturate);
    if (error) {
        const bool again =
            session_.state.record_skipped_payload(std::hash<std::string_view>()(document.text()));
        if (again && resumed_) {
            // The resume replayed the payload skipped before it: resuming again would replay it
            // again, so the session is given up for a new one.
            logger().warn(kCategory,
                          "The gateway resent a payload that is not JSON after a resume; "
                          "identifying a new session");
            session_.state.set_resumable(false);
            session_.deliveries.push_event(GatewayEvent{"INVALIDATED", "invalidated", {}});
            // The connection ends when the gateway answers the close, as after op 7, so the close
            // frame is not cut short by dropping the connection with unread payloads.
            abandoned_ = true;
            session_.transport.close(1000, "new session");
            return {};
        }
        skip_unparsable(document, error);
        return {};
    }
    return handle_payload(std::move(document));
}

void GatewayConnection::skip_unparsable(const JsonDocument& document, const Error& error) {
    constexpr std::size_t kShown = 200;
    const std::string_view text = document.text();
    std::string line = "Skipped a gateway payload that is not JSON (" + error.message +
                       "): " + std::string(text.substr(0, kShown));
    if (text.size() > kShown) {
        line += "...";
    }
    logger().warn(kCategory, redact(std::move(line)));
}

Error GatewayConnection::handle_payload(JsonDocument document) {
    Fields fields;
    int found = 0;
    for (const JsonMember member : document.root().members()) {
        // The first of repeated members counts, as everywhere in JSON reading here.
        JsonView* field = nullptr;
        if (member.key.size() == 1) {
            switch (member.key[0]) {
                case 'o':
                    field = &fields.op;
                    break;
                case 's':
                    field = &fields.s;
                    break;
                case 't':
                    field = &fields.t;
                    break;
                case 'd':
                    field = &fields.d;
                    break;
                default:
                    break;
            }
        } else if (member.key == "op") {
            field = &fields.op;
        }
        if (field != nullptr && field->document() == nullptr) {
            *field = member.value();
            if (++found == 4) {
                break;
            }
        }
    }
    const std::int64_t op = fields.op.is_number() ? fields.op.as_int() : -1;
    if (fields.s.is_number()) {
        session_.state.record_sequence(fields.s.as_int());
    }
    switch (op) {
        case kDispatch:
            handle_dispatch(std::move(document), fields);
            return {};
        case kHeartbeat:
            // Discord asks for a heartbeat now.
            send_heartbeat();
            return {};
        case kReconnect:
            session_.state.set_resumable(true);
            logger().info(kCategory, "Gateway asked to reconnect");
            close_for_reconnect("reconnect");
            return {};
        case kInvalidSession:
            return handle_invalid_session(fields.d);
        case kHello:
            return handle_hello(fields.d);
        case kHeartbeatAck:
            handle_heartbeat_ack();
            return {};
        default:
            logger().debug(kCategory, "Unhandled gateway opcode " + std::to_string(op));
            return {};
    }
}

void GatewayConnection::handle_dispatch(JsonDocument&& document, const Fields& fields) {
    GatewayEvent event;
    if (fields.t.is_string()) {
        event.name = fields.t.as_string();
    }
    // A dispatch is delivered under its name; one whose "t" is missing, empty or not a string
    // names nothing a client could handle. Its sequence number still counts for resuming.
    if (event.name.empty()) {
        logger().warn(kCategory, "Skipped a gateway dispatch without an event name");
        return;
    }
    if (event.name == "READY" || event.name == "RESUMED") {
        const bool ready = event.name == "READY";
        if (ready) {
            session_.state.record_ready(std::string(fields.d.get_string("session_id", "")),
                                        std::string(fields.d.get_string("resume_gateway_url", "")));
        } else {
            session_.state.set_resumable(true);
        }
        session_.status.ready = true;
        reached_ready_ = true;
        logger().info(kCategory, ready ? "Gateway READY" : "Gateway RESUMED");
    }
    event.event = event_name_for(event.name);
    if (fields.d.document() == &document) {
        // Kept as a position, which moving the document leaves valid, so the Lua thread reaches
        // the data without searching the payload's keys again.
        event.data_node = static_cast<std::size_t>(fields.d.node() - document.root().node());
    }
    event.payload = std::move(document);  // the views in `fields` end here
    session_.deliveries.push_event(std::move(event));
}

Error GatewayConnection::handle_invalid_session(JsonView data) {
    const bool resumable = data.is_bool() && data.as_bool();
    session_.state.set_resumable(resumable);
    identified_ = false;
    session_.outbox.set_flowing(false);
    session_.status.ready = false;
    logger().info(kCategory, resumable ? "Gateway session invalidated, resuming"
                                       : "Gateway session invalidated, identifying again");
    if (!resumable) {
        session_.deliveries.push_event(GatewayEvent{"INVALIDATED", "invalidated", {}});
    }
    session_.deliveries.wake();
    if (session_.stop.wait_for(session_.options.invalid_session_pause_ms)) {
        return {};
    }
    return send_session_start();
}

Error GatewayConnection::handle_hello(JsonView data) {
    const GatewayOptions& options = session_.options;
    const JsonView interval = data.get("heartbeat_interval");
    heartbeat_interval_ = interval.is_number() && interval.as_int() > 0
                              ? std::clamp(interval.as_int(), options.min_heartbeat_interval_ms,
                                           std::max(options.min_heartbeat_interval_ms,
                                                    options.max_heartbeat_interval_ms))
                              : kDefaultHeartbeatInterval;
    last_heartbeat_sent_ = 0;
    heartbeat_acked_ = true;
    hello_received_ = true;
    session_.status.latency = -1;
    session_.status.last_ping_timestamp = 0;
    return send_session_start();
}

void GatewayConnection::handle_heartbeat_ack() {
    heartbeat_acked_ = true;
    if (last_heartbeat_sent_ != 0) {
        session_.status.latency = platform::monotonic_ms() - last_heartbeat_sent_;
        session_.status.last_ping_timestamp = last_heartbeat_wall_;
    }
}

Error GatewayConnection::send_session_start() {
    resumed_ = session_.state.can_resume();
    Error error = resumed_ ? send_resume() : send_identify();
    if (!error) {
        identified_ = true;
        session_.outbox.set_flowing(true);
    }
    return error;
}

Error GatewayConnection::send_identify() {
    Json::Object properties{{"os", os_name()}, {"browser", "Ravelin"}, {"device", "Ravelin"}};
    Json::Object data{{"token", session_.state.token()},
                      {"intents", session_.state.intents()},
                      {"properties", Json(std::move(properties))},
                      {"compress", false}};
    GatewaySessionState::Identity identity = session_.state.begin_identify();
    if (identity.presence.is_object()) {
        data.emplace("presence", std::move(identity.presence));
    }
    if (identity.shard.count > 0 && identity.shard.id >= 0) {
        data.emplace("shard",
                     Json(Json::Array{Json(identity.shard.id), Json(identity.shard.count)}));
    }
    return send_payload(gateway_payload(kIdentify, Json(std::move(data))), true);
}

Error GatewayConnection::send_resume() {
    const GatewaySessionState::ResumePoint point = session_.state.resume_point();
    Json::Object data;
    data.emplace("token", session_.state.token());
    data.emplace("session_id", point.session_id);
    data.emplace("seq", point.sequence >= 0 ? Json(point.sequence) : Json());
    return send_payload(gateway_payload(kResume, Json(std::move(data))), true);
}

Error GatewayConnection::send_payload(const Json& payload, bool carries_token) {
    const std::string text = payload.dump();
    if (logger().enabled(LogLevel::Trace)) {
        log_sent(text, payload, carries_token);
    }
    send_window_.record(platform::monotonic_ms());
    // A send may wait for the peer; what was read before it goes to Lua meanwhile.
    session_.deliveries.wake();
    return session_.transport.send_text(text);
}

void GatewayConnection::log_sent(const std::string& text, const Json& payload,
                                 bool carries_token) const {
    if (!carries_token) {
        logger().trace(kCategory, redact("Gateway send " + text));
        return;
    }
    Json shown = payload;
    shown["d"]["token"] = Json(kRedactedToken);
    logger().trace(kCategory, redact("Gateway send " + shown.dump()));
}

// Removes the token from a log line wherever it appears (a bot may put it into a payload).
std::string GatewayConnection::redact(std::string text) const {
    return redact_token(std::move(text), session_.state.token());
}

}  // namespace kiln::discord
