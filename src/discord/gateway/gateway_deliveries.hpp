#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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
// The session thread appends to an incoming list. Events are held back while the session has more
// input to read: the first one into an empty list posts a drain task to the event loop only once
// kWakeAfter events wait or the session calls wake() (it does before it waits for the network, for
// the Lua thread or for anything else); errors and the end post at once. So the Lua thread is
// woken once per batch of events rather than once per event. The drain takes the whole list at once
// (one lock, and the lists keep their capacity, so a busy session allocates nothing per event),
// delivers it and takes what arrived meanwhile, up to kBatch items per task before it lets the
// event loop run timers and other tasks. The documents of delivered events go back to the session
// thread as spares, whose buffers it parses the next payloads into: memory is made and freed on the
// session thread, and reused; the session thread takes the spares in bulk too. A gateway owns its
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
    // Events held back before the Lua thread is woken while input keeps coming.
    static constexpr std::size_t kWakeAfter = 64;
    // Spare documents kept, and the largest kept (a rare large payload's buffers are freed).
    // As many as a session has in flight (GatewayOptions::max_pending_deliveries waiting, as
    // many being delivered), so a flood reuses its buffers instead of allocating and freeing
    // them again and again.
    static constexpr std::size_t kMaxSpares = 1024;
    static constexpr std::size_t kMaxSpareBytes = 16 * 1024;

    explicit GatewayDeliveries(EventLoop& loop) : loop_(loop) {}

    // Lua thread (or before the session starts).
    void set_callbacks(EventCallback on_event, ErrorCallback on_error, EndCallback on_end);
    // Lua thread: drops everything queued; nothing is delivered from here on.
    void retire();

    // Session thread.
    void push_event(GatewayEvent event);
    void push_error(Error error);
    void push_end();
    // Session thread: wakes the Lua thread for the events held back, if any.
    void wake();

    // Session thread: an empty document for the next payload, with the buffers of one already
    // delivered when there is one.
    JsonDocument spare_document();

    // Items pushed that the Lua thread has not taken yet.
    std::size_t pending() const;
    // Session thread: wakes the Lua thread, then waits until fewer than `limit` items are pending,
    // at most `timeout_ms`.
    void wait_below(std::size_t limit, int timeout_ms);

  private:
    struct End {};
    using Item = std::variant<GatewayEvent, Error, End>;

    // `hold`: an event that may wait for more (see above).
    void push(Item item, bool hold);
    // Under mutex_: whether the caller must post a drain task now (and notes that it is posted).
    bool claim_drain();
    void drain();
    // Lua thread: makes draining_ the items pushed since the last take, after giving the
    // documents of the delivered ones back as spares. False when nothing is waiting (the next
    // push posts a new drain) or the deliveries are retired.
    bool take_incoming();
    // Keeps the documents of delivered events as spares; under mutex_.
    void recycle(std::vector<Item>& delivered);
    void deliver(Item& item, const EventCallback& on_event, const ErrorCallback& on_error,
                 const EndCallback& on_end) const;

    EventLoop& loop_;
    mutable std::mutex mutex_;
    std::condition_variable drained_;
    // Under mutex_: what the session thread pushed and the drain has not taken yet, and the
    // documents given back.
    std::vector<Item> incoming_;
    std::vector<JsonDocument> spares_;
    bool drain_posted_ = false;
    std::atomic<bool> retired_{false};
    // incoming_.size() (written under mutex_, read anywhere).
    std::atomic<std::size_t> pending_{0};
    // Touched only on the session thread: spares taken from spares_ in one go.
    std::vector<JsonDocument> session_spares_;
    // Touched only on the Lua thread: the items being delivered, the next one to deliver, and
    // the callbacks.
    std::vector<Item> draining_;
    std::size_t next_ = 0;
    EventCallback on_event_;
    ErrorCallback on_error_;
    EndCallback on_end_;
};

}  // namespace kiln::discord
