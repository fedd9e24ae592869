#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kiln::discord {

// Timing and limits of a gateway session. The defaults are Discord's; tests shorten the waits.
struct GatewayOptions {
    // The URL of a new session; empty means gateway_url() (Discord's gateway, or
    // KILN_DISCORD_GATEWAY), read when the session starts.
    std::string url;
    // Ask for "compress=zlib-stream" (on every URL, resume URLs too) and inflate binary messages.
    bool zlib_stream = false;
    // A gateway proxy holds the real connections: every connection and resume goes to `url`,
    // never to the resume URL that READY names.
    bool behind_proxy = false;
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
    // pushes back on the server) until the Lua side takes them; as many may be in delivery.
    std::size_t max_pending_deliveries = 512;
    // Payloads queued while no connection is identified; beyond this the oldest are dropped.
    std::size_t max_queued_while_disconnected = 1000;
};

}  // namespace kiln::discord
