#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "discord/gateway/gateway_connection.hpp"
#include "discord/gateway/gateway_deliveries.hpp"
#include "discord/gateway/gateway_event.hpp"
#include "discord/gateway/gateway_options.hpp"
#include "discord/gateway/gateway_outbox.hpp"
#include "discord/gateway/gateway_session_state.hpp"
#include "discord/gateway/gateway_status.hpp"
#include "discord/gateway/gateway_transport.hpp"
#include "runtime/error.hpp"
#include "runtime/stop_signal.hpp"

namespace kiln {
class EventLoop;
}

namespace kiln::discord {

// One bot session with the Discord gateway (API version 10, JSON) on a session thread of its
// own: connects, identifies or resumes, keeps the heartbeat, hands every dispatch to the Lua
// thread through the event loop, sends the payloads queued by the Lua side and reconnects with
// back-off until it is stopped or Discord closes the session for good. Each connection's
// protocol is a GatewayConnection; what outlives connections (identity, resume point, queued
// payloads, status) stays here.
class GatewayInflater;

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
    // not interrupted (its connection is closed as soon as it is made). A ready session first
    // sends the payloads queued before the stop (waiting at most a second); what is still queued
    // after that is dropped: it belongs to the session that ended. Never call it on the session
    // thread.
    bool stop();

    // Queues {"op": op, "d": data} for the session thread, which sends queued payloads in order
    // once Identify or Resume has gone out on the current connection. Any thread. Payloads
    // queued before start() wait for the first connection; while a running session is
    // disconnected at most `max_queued_while_disconnected` wait (the oldest are dropped, with
    // one warning per overflow); after stop() they are dropped until the next start().
    Error enqueue(int op, Json data);
    // Stores the presence for the next Identify; while ready, also queues it as op 3.
    Error set_presence(Json presence);

    bool is_ready() const { return status_.ready.load(); }
    std::int64_t latency() const { return status_.latency.load(); }
    std::int64_t last_ping_timestamp() const { return status_.last_ping_timestamp.load(); }

  private:
    void send_queued_before_stop();
    friend class GatewayTesting;

    // How one connection ended.
    struct ConnectionEnd {
        Error error;
        bool final = false;      // the session must not reconnect
        bool was_ready = false;  // READY or RESUMED arrived on this connection
    };

    void thread_main();
    ConnectionEnd run_connection();
    // Reads and handles messages until the connection ends or the session stops.
    ConnectionEnd drive(GatewayConnection& connection);
    ConnectionEnd end_by_close_frame(Error error, std::string_view close_payload);
    // A binary message of a zlib-stream connection: true when it completed a payload, which then
    // replaces `message`; false when the payload goes on or `error` is set.
    static bool inflate_message(GatewayInflater& inflater, std::string& message, Error& error);
    ConnectionEnd end_by_corrupt_stream(Error error);
    // The URL of the next connection, with the compression query when asked for.
    std::string connection_url();
    // The resume URL when a Resume may use it, else the session's URL.
    std::string session_url();
    GatewayConnection::Session connection_session();

    std::shared_ptr<GatewayDeliveries> deliveries_;
    GatewayOptions options_;
    std::unique_ptr<GatewayTransport> transport_;
    GatewaySessionState state_;
    GatewayOutbox outbox_;
    GatewayStatus status_;
    StopSignal stop_;
    std::atomic<bool> running_{false};
    // The transport tells when a read is about to wait, so events are handed on then (else
    // before every read).
    bool reads_report_waits_ = false;
    std::thread thread_;
};

}  // namespace kiln::discord
