#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "discord/gateway/gateway_options.hpp"
#include "discord/gateway/gateway_send_window.hpp"
#include "runtime/error.hpp"

namespace kiln {
class StopSignal;
}

namespace kiln::discord {

class GatewayDeliveries;
class GatewayOutbox;
class GatewaySessionState;
class GatewayTransport;
struct GatewayStatus;

// {"op": op, "d": data}: the form of every gateway payload.
Json gateway_payload(int op, Json data);

// One connection of a gateway session, from a successful connect of the transport until it
// ends: the protocol on that connection (Hello, the heartbeat and its acknowledgements,
// Identify or Resume, dispatches, reconnect requests, invalid sessions) and the send window.
// What outlives the connection belongs to the session and is reached through `Session`.
//
// The session thread makes one per connection and drives it between reads; tests and the fuzz
// target drive one directly (gateway_testing.hpp). Not thread-safe: one thread at a time.
class GatewayConnection {
  public:
    // The parts of the session that a connection works with.
    struct Session {
        GatewayTransport& transport;
        GatewaySessionState& state;
        GatewayOutbox& outbox;
        GatewayDeliveries& deliveries;
        GatewayStatus& status;
        StopSignal& stop;
        const GatewayOptions& options;
    };

    // Starts a connection that the transport has just made.
    explicit GatewayConnection(Session session);

    // One received text message: logged at trace level, parsed and handled. Numbers beyond the
    // range of a double read as infinities or zeros. A text that is still not JSON is logged
    // once and skipped; when the same one comes again on a resumed connection (the resume
    // replays it), the session is given up for a new Identify instead of resuming into it again.
    // The error returned ends the connection.
    Error handle_text(std::string text);
    // The same, parsing into `document` (a spare of the deliveries, whose text buffer `text` may
    // be).
    Error handle_text(std::string text, JsonDocument document);
    // One turn of the heartbeat: sends it when due; a missing acknowledgement closes the
    // connection for a reconnect.
    void heartbeat_tick();
    // Sends queued payloads as far as the send window allows, once identified.
    void flush_outbox();
    // Reading stopped for back-pressure: an acknowledgement of the last heartbeat may be waiting
    // unread, so it cannot count as missing.
    void note_reads_paused() { reads_paused_since_heartbeat_ = true; }

    // No Hello within the options' hello_timeout_ms since the connection was made.
    bool hello_overdue() const;
    // The longest receive wait that keeps the heartbeat on time.
    int next_receive_timeout() const;
    // READY or RESUMED arrived on this connection.
    bool reached_ready() const { return reached_ready_; }

  private:
    // The members of a payload that the session reads.
    struct Fields {
        JsonView op;
        JsonView s;
        JsonView t;
        JsonView d;
    };

    Error handle_payload(JsonDocument document);
    // `fields` are views into `document`, which must not move before they are read.
    void handle_dispatch(JsonDocument&& document, const Fields& fields);
    Error handle_invalid_session(JsonView data);
    Error handle_hello(JsonView data);
    void skip_unparsable(const JsonDocument& document, const Error& error);
    void handle_heartbeat_ack();
    void send_heartbeat();
    Error send_session_start();
    Error send_identify();
    Error send_resume();
    Error send_payload(const Json& payload, bool carries_token);
    void log_sent(const std::string& text, const Json& payload, bool carries_token) const;
    void close_for_reconnect(std::string_view reason);
    std::string redact(std::string text) const;

    Session session_;
    std::int64_t heartbeat_interval_;
    std::int64_t last_heartbeat_sent_ = 0;  // monotonic clock; 0: none outstanding
    std::int64_t last_heartbeat_wall_ = 0;  // the same moment on the wall clock
    bool heartbeat_acked_ = true;
    bool hello_received_ = false;
    bool identified_ = false;  // Identify or Resume went out on this connection
    bool resumed_ = false;     // that was a Resume
    bool abandoned_ = false;   // closed for a new session: later payloads belong to the old one
    // Reading stopped for back-pressure since the last heartbeat.
    bool reads_paused_since_heartbeat_ = false;
    bool reached_ready_ = false;
    std::int64_t connected_at_;
    GatewaySendWindow send_window_;
};

}  // namespace kiln::discord
