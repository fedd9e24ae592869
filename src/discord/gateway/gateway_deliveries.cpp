// Invariants:
// - pending_ is the number of items in incoming_ (waiting for the Lua thread to take them); it
//   only changes under mutex_, so wait_below's predicate and its wake-ups agree. At most a
//   session's limit of items wait there and as many are being delivered.
// - incoming_ and spares_ are touched under mutex_; session_spares_ only by the session thread;
//   draining_, next_ and the callbacks only by the Lua thread (drain and retire run there).
// - A drain task is queued in the event loop, or running, exactly while drain_posted_ is true.
// - Held-back items (incoming_ not empty while drain_posted_ is false) are events, fewer than
//   kWakeAfter; the session thread calls wake() before any wait, so none waits unseen while the
//   session blocks.
#include "discord/gateway/gateway_deliveries.hpp"

#include <chrono>
#include <vector>

#include "runtime/event_loop.hpp"

namespace kiln::discord {

void GatewayDeliveries::set_callbacks(EventCallback on_event, ErrorCallback on_error,
                                      EndCallback on_end) {
    on_event_ = std::move(on_event);
    on_error_ = std::move(on_error);
    on_end_ = std::move(on_end);
}

void GatewayDeliveries::retire() {
    std::vector<Item> dropped;
    std::vector<JsonDocument> spares;
    {
        std::lock_guard lock(mutex_);
        retired_ = true;
        dropped.swap(incoming_);
        spares.swap(spares_);
        pending_ = 0;
    }
    drained_.notify_all();
    // draining_ is left alone: retire() may run inside one of its deliveries; the drain that
    // runs it lets the rest go.
    on_event_ = nullptr;
    on_error_ = nullptr;
    on_end_ = nullptr;
}

void GatewayDeliveries::push_event(GatewayEvent event) {
    push(Item(std::in_place_type<GatewayEvent>, std::move(event)), true);
}

void GatewayDeliveries::push_error(Error error) {
    push(Item(std::in_place_type<Error>, std::move(error)), false);
}

void GatewayDeliveries::push_end() {
    push(Item(std::in_place_type<End>), false);
}

bool GatewayDeliveries::claim_drain() {
    if (drain_posted_ || retired_ || incoming_.empty()) {
        return false;
    }
    drain_posted_ = true;
    return true;
}

void GatewayDeliveries::wake() {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        post = claim_drain();
    }
    if (post) {
        loop_.post([self = shared_from_this()] { self->drain(); });
    }
}

void GatewayDeliveries::push(Item item, bool hold) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (retired_) {
            return;
        }
        incoming_.push_back(std::move(item));
        pending_.store(pending_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (!hold || incoming_.size() >= kWakeAfter) {
            post = claim_drain();
        }
        // The spares come along while the lock is held anyway.
        if (session_spares_.empty()) {
            session_spares_.swap(spares_);
        }
    }
    if (post) {
        loop_.post([self = shared_from_this()] { self->drain(); });
    }
}

JsonDocument GatewayDeliveries::spare_document() {
    if (session_spares_.empty()) {
        std::lock_guard lock(mutex_);
        session_spares_.swap(spares_);
        if (session_spares_.empty()) {
            return {};
        }
    }
    JsonDocument document = std::move(session_spares_.back());
    session_spares_.pop_back();
    return document;
}

void GatewayDeliveries::recycle(std::vector<Item>& delivered) {
    for (Item& item : delivered) {
        if (spares_.size() >= kMaxSpares) {
            return;
        }
        if (auto* event = std::get_if<GatewayEvent>(&item)) {
            if (event->payload.node_count() > 0 && event->payload.memory_size() <= kMaxSpareBytes) {
                spares_.push_back(std::move(event->payload));
            }
        }
    }
}

std::size_t GatewayDeliveries::pending() const {
    return pending_.load(std::memory_order_relaxed);
}

void GatewayDeliveries::wait_below(std::size_t limit, int timeout_ms) {
    wake();
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return retired_ || pending_.load(std::memory_order_relaxed) < limit; });
}

bool GatewayDeliveries::take_incoming() {
    bool taken = false;
    {
        std::lock_guard lock(mutex_);
        if (!retired_) {
            recycle(draining_);
        }
        draining_.clear();
        next_ = 0;
        if (retired_ || incoming_.empty()) {
            drain_posted_ = false;  // the next push posts a new drain
        } else {
            draining_.swap(incoming_);
            pending_.store(0, std::memory_order_relaxed);
            taken = true;
        }
    }
    drained_.notify_all();
    return taken;
}

// Delivers what is queued, and keeps taking what the session thread adds meanwhile, up to
// kBatch items; then lets the event loop run timers and other tasks before going on. Staying
// while items keep coming saves a wake-up of the Lua thread per event under load.
void GatewayDeliveries::drain() {
    // Copies, because a callback may retire these deliveries (a new login replaces the gateway)
    // while it runs.
    const EventCallback on_event = on_event_;
    const ErrorCallback on_error = on_error_;
    const EndCallback on_end = on_end_;
    for (std::size_t delivered = 0; delivered < kBatch; ++delivered) {
        if (next_ == draining_.size() && !take_incoming()) {
            return;
        }
        deliver(draining_[next_++], on_event, on_error, on_end);
        if (retired_.load()) {
            // Nothing more is delivered; what was taken goes now, on this thread.
            draining_.clear();
            next_ = 0;
            std::lock_guard lock(mutex_);
            drain_posted_ = false;
            return;
        }
    }
    loop_.post([self = shared_from_this()] { self->drain(); });
}

void GatewayDeliveries::deliver(Item& item, const EventCallback& on_event,
                                const ErrorCallback& on_error, const EndCallback& on_end) const {
    if (auto* event = std::get_if<GatewayEvent>(&item)) {
        if (on_event) {
            on_event(*event);
        }
    } else if (auto* error = std::get_if<Error>(&item)) {
        if (on_error) {
            on_error(*error);
        }
    } else if (on_end) {
        on_end();
    }
}

}  // namespace kiln::discord
