#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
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

    // One received text message: logged at trace level, parsed and handled. A text that is not
    // JSON returns the parse error (the connection should end).
    Error handle_text(std::string_view text);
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
    Error handle_payload(Json payload);
    void handle_dispatch(Json& payload);
    Error handle_invalid_session(const Json& payload);
    Error handle_hello(const Json& payload);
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
    // Reading stopped for back-pressure since the last heartbeat.
    bool reads_paused_since_heartbeat_ = false;
    bool reached_ready_ = false;
    std::int64_t connected_at_;
    GatewaySendWindow send_window_;
};

}  // namespace kiln::discord
