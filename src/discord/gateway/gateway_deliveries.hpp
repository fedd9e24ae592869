#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "core/json_document.hpp"

#include "discord/gateway/gateway_event.hpp"
#include "runtime/error.hpp"

namespace kiln {
class EventLoop;
}

namespace kiln::discord {

// What a gateway session hands to the Lua thread: events, errors and the end of a session that
// stopped by itself, delivered in the order they were pushed.
//
// The session thread pushes; the first push into an empty queue posts one drain task to the event
// loop, which delivers a batch and posts itself again while more is waiting. The documents of
// delivered events go back to the session thread as spares, whose buffers it parses the next
// payloads into: memory is made and freed on the session thread, and reused. A gateway owns its
// deliveries through a shared pointer that the drain tasks share, and retires them when it is
// destroyed: tasks still queued in the event loop then deliver nothing, so they never reach a
// gateway or client handle that no longer exists.
class GatewayDeliveries : public std::enable_shared_from_this<GatewayDeliveries> {
  public:
    using EventCallback = std::function<void(const GatewayEvent&)>;
    using ErrorCallback = std::function<void(const Error&)>;
    using EndCallback = std::function<void()>;

    // Items delivered by one drain task before it lets the event loop run timers and other tasks.
    static constexpr std::size_t kBatch = 256;
    // Spare documents kept, and the largest kept (a rare large payload's buffers are freed).
    static constexpr std::size_t kMaxSpares = 2 * kBatch;
    static constexpr std::size_t kMaxSpareBytes = 64 * 1024;

    explicit GatewayDeliveries(EventLoop& loop) : loop_(loop) {}

    // Lua thread (or before the session starts).
    void set_callbacks(EventCallback on_event, ErrorCallback on_error, EndCallback on_end);
    // Lua thread: drops everything queued; nothing is delivered from here on.
    void retire();

    // Session thread.
    void push_event(GatewayEvent event);
    void push_error(Error error);
    void push_end();

    // Session thread: an empty document for the next payload, with the buffers of one already
    // delivered when there is one.
    JsonDocument spare_document();

    std::size_t pending() const;
    // Session thread: waits until fewer than `limit` items are pending, at most `timeout_ms`.
    void wait_below(std::size_t limit, int timeout_ms);

  private:
    struct End {};
    using Item = std::variant<GatewayEvent, Error, End>;

    void push(Item item);
    void drain();
    // Keeps the documents of delivered events as spares; under mutex_.
    void recycle(std::vector<Item>& delivered);
    void deliver(Item& item, const EventCallback& on_event, const ErrorCallback& on_error,
                 const EndCallback& on_end) const;

    EventLoop& loop_;
    mutable std::mutex mutex_;
    std::condition_variable drained_;
    std::deque<Item> items_;
    std::vector<JsonDocument> spares_;
    bool drain_posted_ = false;
    std::atomic<bool> retired_{false};
    // Touched only on the Lua thread.
    EventCallback on_event_;
    ErrorCallback on_error_;
    EndCallback on_end_;
};

}  // namespace kiln::discord
