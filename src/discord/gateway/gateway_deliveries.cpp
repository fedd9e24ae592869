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
    std::deque<Item> dropped;
    std::vector<JsonDocument> spares;
    {
        std::lock_guard lock(mutex_);
        retired_ = true;
        dropped.swap(items_);
        spares.swap(spares_);
    }
    drained_.notify_all();
    on_event_ = nullptr;
    on_error_ = nullptr;
    on_end_ = nullptr;
}

void GatewayDeliveries::push_event(GatewayEvent event) {
    push(Item(std::in_place_type<GatewayEvent>, std::move(event)));
}

void GatewayDeliveries::push_error(Error error) {
    push(Item(std::in_place_type<Error>, std::move(error)));
}

void GatewayDeliveries::push_end() {
    push(Item(std::in_place_type<End>));
}

void GatewayDeliveries::push(Item item) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (retired_) {
            return;
        }
        items_.push_back(std::move(item));
        if (!drain_posted_) {
            drain_posted_ = true;
            post = true;
        }
    }
    if (post) {
        loop_.post([self = shared_from_this()] { self->drain(); });
    }
}

JsonDocument GatewayDeliveries::spare_document() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) {
        return {};
    }
    JsonDocument document = std::move(spares_.back());
    spares_.pop_back();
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
    std::lock_guard lock(mutex_);
    return items_.size();
}

void GatewayDeliveries::wait_below(std::size_t limit, int timeout_ms) {
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return retired_ || items_.size() < limit; });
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
    std::vector<Item> batch;
    batch.reserve(kBatch);
    std::size_t delivered = 0;
    while (delivered < kBatch) {
        {
            std::lock_guard lock(mutex_);
            if (!retired_) {
                recycle(batch);
            }
            batch.clear();
            while (!items_.empty() && delivered + batch.size() < kBatch) {
                batch.push_back(std::move(items_.front()));
                items_.pop_front();
            }
            if (batch.empty()) {
                drain_posted_ = false;  // the next push posts a new drain
                return;
            }
        }
        drained_.notify_all();
        for (Item& item : batch) {
            if (retired_.load()) {
                return;
            }
            deliver(item, on_event, on_error, on_end);
        }
        delivered += batch.size();
    }
    {
        std::lock_guard lock(mutex_);
        if (!retired_) {
            recycle(batch);
        }
        if (items_.empty()) {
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
