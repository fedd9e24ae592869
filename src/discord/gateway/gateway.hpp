#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.hpp"
#include "discord/gateway/gateway_deliveries.hpp"
#include "discord/gateway/gateway_event.hpp"
#include "discord/gateway/gateway_send_window.hpp"
#include "discord/gateway/gateway_transport.hpp"
#include "runtime/error.hpp"

namespace kiln {
class EventLoop;
}

namespace kiln::discord {

// Timing and limits of a gateway session. The defaults are Discord's; tests shorten the waits.
struct GatewayOptions {
    // The URL of a new session; empty means gateway_url() (Discord's gateway, or
    // KILN_DISCORD_GATEWAY).
    std::string url;
    std::int64_t initial_backoff_ms = 1000;  // first wait before reconnecting
    std::int64_t max_backoff_ms = 60000;     // the wait doubles up to this
    // Told every back-off wait before it starts (on the session thread); for tests.
    std::function<void(std::int64_t ms)> on_backoff;
    std::int64_t invalid_session_pause_ms = 1500;
    // Hello's heartbeat interval is held to this range, so a hostile or broken value can neither
    // flood the connection nor overflow the heartbeat deadline.
    std::int64_t min_heartbeat_interval_ms = 1000;
    std::int64_t max_heartbeat_interval_ms = 600000;
    // A connection that has not sent Hello within this time is given up.
    std::int64_t hello_timeout_ms = 30000;
    // Longest single receive wait; bounds how late a queued payload or a heartbeat leaves.
    int receive_slice_ms = 250;
    // Discord closes a connection that sends more than 120 payloads in 60 seconds. Payloads
    // queued by the bot keep `send_reserve` slots free for heartbeats, Identify and Resume.
    int send_limit = 120;
    std::int64_t send_window_ms = 60000;
    int send_reserve = 10;
    // Events waiting for the Lua thread beyond which the session stops reading (the socket then
    // pushes back on the server) until the Lua side has caught up.
    std::size_t max_pending_deliveries = 2048;
    // Payloads queued while no connection is identified; beyond this the oldest are dropped.
    std::size_t max_queued_while_disconnected = 1000;
};

// One bot session with the Discord gateway (API version 10, JSON) on a session thread of its
// own: connects, identifies or resumes, keeps the heartbeat, hands every dispatch to the Lua
// thread through the event loop, sends the payloads queued by the Lua side and reconnects with
// back-off until it is stopped or Discord closes the session for good.
class Gateway {
  public:
    using EventCallback = GatewayDeliveries::EventCallback;
    using ErrorCallback = GatewayDeliveries::ErrorCallback;
    using EndCallback = GatewayDeliveries::EndCallback;

    Gateway(EventLoop& loop, std::unique_ptr<GatewayTransport> transport,
            GatewayOptions options = {});
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // Callbacks run on the event loop's thread, in the order the session produced them.
    // `on_end` runs once when the session ended by itself (a close code after which Discord
    // would refuse every reconnection); it never runs after stop(). Call before start().
    void set_callbacks(EventCallback on_event, ErrorCallback on_error, EndCallback on_end = {});
    void set_shard(int shard_id, int shard_count);

    // Starts the session thread. An empty token fails with "Invalid bot token".
    Error start(std::string token, std::int64_t intents);
    // Ends the session (close code 1000) and joins the session thread; returns whether it was
    // running. Back-off and invalid-session waits end at once; a connect attempt in progress is
    // not interrupted (its connection is closed as soon as it is made). Payloads still queued
    // are dropped: they belong to the session that ended. Never call it on the session thread.
    bool stop();

    // Queues {"op": op, "d": data} for the session thread, which sends queued payloads in order
    // once Identify or Resume has gone out on the current connection. Any thread. Payloads
    // queued before start() wait for the first connection; while a running session is
    // disconnected at most `max_queued_while_disconnected` wait (the oldest are dropped, with
    // one warning per overflow); after stop() they are dropped until the next start().
    Error enqueue(int op, Json data);
    // Stores the presence for the next Identify; while ready, also queues it as op 3.
    Error set_presence(Json presence);

    bool is_ready() const { return ready_.load(); }
    std::int64_t latency() const { return latency_.load(); }
    std::int64_t last_ping_timestamp() const { return last_ping_timestamp_.load(); }

    // Session-thread operations, public so that tests and the fuzz target can drive the payload
    // handling of one connection directly, over a fake transport and without a session thread.
    // prepare stores what start() stores, without starting the thread.
    void prepare(std::string token, std::int64_t intents);
    // handle_text takes one received text message: it is logged at trace level, parsed and
    // handled; a text that is not JSON returns the parse error.
    Error handle_text(std::string_view text);
    Error handle_payload(Json payload);
    // One turn of the heartbeat check; a missing acknowledgement closes the connection.
    void heartbeat_tick();
    // Sends queued payloads as far as the send window allows, once identified.
    void flush_outbox();

  private:
    // How one connection ended.
    struct ConnectionEnd {
        Error error;
        bool final = false;      // the session must not reconnect
        bool was_ready = false;  // READY or RESUMED arrived on this connection
    };

    void thread_main();
    ConnectionEnd run_connection();
    ConnectionEnd end_by_close_frame(Error error, std::string_view close_payload);
    std::string connection_url();
    void reset_connection_state();
    bool hello_overdue() const;
    int next_receive_timeout();
    Error send_identify();
    Error send_resume();
    Error send_session_start();
    Error send_payload(const Json& payload, bool carries_token);
    void log_sent(const std::string& text, const Json& payload, bool carries_token) const;
    void handle_dispatch(Json& payload);
    Error handle_invalid_session(const Json& payload);
    Error handle_hello(const Json& payload);
    void handle_heartbeat_ack();
    void send_heartbeat();
    void close_for_reconnect(std::string_view reason);
    bool should_resume() const;
    // Whether queued payloads currently go out (Identify or Resume was sent on the connection).
    void set_outbox_flowing(bool flowing);
    // Waits up to `ms` unless stop() is called; true when stopping.
    bool wait_unless_stopped(std::int64_t ms);
    std::string redact(std::string text) const;

    std::shared_ptr<GatewayDeliveries> deliveries_;
    GatewayOptions options_;
    std::string token_;
    std::int64_t intents_ = 0;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ready_{false};
    std::unique_ptr<GatewayTransport> transport_;

    // Guarded by state_mutex_.
    mutable std::mutex state_mutex_;
    std::string session_id_;
    std::string resume_gateway_url_;
    std::int64_t sequence_ = -1;
    Json presence_;
    int shard_id_ = -1;
    int shard_count_ = 0;
    bool resumable_ = false;  // written by the session thread only

    // Session thread only.
    std::int64_t heartbeat_interval_ = 41250;
    std::int64_t last_heartbeat_sent_ = 0;  // steady clock; 0: none outstanding
    std::int64_t last_heartbeat_wall_ = 0;  // the same moment on the wall clock
    bool heartbeat_acked_ = true;
    bool hello_received_ = false;
    bool identified_ = false;  // Identify or Resume went out on this connection
    // Reading stopped for back-pressure since the last heartbeat: its acknowledgement may be
    // waiting unread, so it cannot count as missing.
    bool reads_paused_since_heartbeat_ = false;
    bool reached_ready_ = false;
    std::int64_t connected_at_ = 0;
    int receive_timeout_ = -1;
    GatewaySendWindow send_window_;

    std::atomic<std::int64_t> latency_{-1};
    std::atomic<std::int64_t> last_ping_timestamp_{0};

    // Guarded by outbox_mutex_.
    std::mutex outbox_mutex_;
    std::deque<Json> outbox_;
    bool outbox_flowing_ = false;      // a connection is identified: no cap applies
    bool outbox_overflowing_ = false;  // the overflow warning of this episode was written

    // Wakes the back-off and invalid-session waits on stop().
    std::mutex wait_mutex_;
    std::condition_variable wake_;
};

}  // namespace kiln::discord
