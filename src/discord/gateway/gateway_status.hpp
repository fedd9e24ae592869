#pragma once

#include <atomic>
#include <cstdint>

namespace kiln::discord {

// What the Lua thread may ask a running gateway session at any time. Written by the session
// thread.
struct GatewayStatus {
    std::atomic<bool> ready{false};  // READY or RESUMED arrived and the session still holds
    // Milliseconds between the last heartbeat and its acknowledgement; -1 before the first.
    std::atomic<std::int64_t> latency{-1};
    // Wall-clock time of the heartbeat that `latency` measured; 0 before the first.
    std::atomic<std::int64_t> last_ping_timestamp{0};
};

}  // namespace kiln::discord
