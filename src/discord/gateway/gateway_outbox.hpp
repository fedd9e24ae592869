#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "core/json.hpp"

namespace kiln::discord {

// The payloads the Lua side queued for the gateway, waiting for the session thread to send
// them in order. While no connection is identified ("not flowing") at most
// `max_waiting_while_disconnected` wait: the oldest are dropped, with one warning per overflow.
class GatewayOutbox {
  public:
    explicit GatewayOutbox(std::size_t max_waiting_while_disconnected)
        : max_waiting_(max_waiting_while_disconnected) {}

    // Any thread. Queues a payload, unless the outbox is closed.
    void push(Json payload);
    // Refuse payloads from now on (the session is stopping) / accept them again.
    void close();
    void open();
    // Drops every payload and forgets the overflow (the session that queued them has ended).
    void clear();

    // Session thread. Whether a connection is identified, so the payloads flow.
    void set_flowing(bool flowing);
    bool empty() const;
    // Nothing waits and nothing taken is still being sent.
    bool settled() const;
    // Takes up to `count` payloads from the front; they are in flight until the batch ends with
    // sent() or put_back().
    std::deque<Json> take(std::size_t count);
    // The batch taken last was sent.
    void sent();
    // Returns payloads that could not be sent to the front, in their order.
    void put_back(std::deque<Json> payloads);

  private:
    const std::size_t max_waiting_;
    mutable std::mutex mutex_;
    std::deque<Json> payloads_;
    bool closed_ = false;
    bool flowing_ = false;      // a connection is identified: no cap applies
    bool overflowing_ = false;  // the overflow warning of this episode was written
    bool in_flight_ = false;    // a batch was taken and is being sent
};

}  // namespace kiln::discord
