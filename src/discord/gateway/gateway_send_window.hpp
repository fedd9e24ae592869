#pragma once

#include <cstdint>
#include <deque>

namespace kiln::discord {

// Counts the payloads sent on one gateway connection in a sliding window, so the session stays
// below Discord's limit (120 payloads per 60 seconds; exceeding it closes the connection).
// Payloads queued by the bot may use the window only up to `limit - reserve`; the reserve keeps
// room for heartbeats, Identify and Resume, which are always sent. Session thread only.
class GatewaySendWindow {
  public:
    GatewaySendWindow(int limit, std::int64_t window_ms, int reserve);

    // Starts counting afresh (a new connection).
    void reset();
    // How many queued payloads may be sent at `now_ms`.
    int room_for_queued(std::int64_t now_ms);
    void record(std::int64_t now_ms);

  private:
    void forget_before(std::int64_t now_ms);

    int limit_;
    std::int64_t window_ms_;
    int reserve_;
    std::deque<std::int64_t> sent_;
};

}  // namespace kiln::discord
