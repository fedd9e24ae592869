// The gateway's outbox: payloads from any thread, taken in order by the session thread.
//
// Invariants: one mutex guards everything; payloads leave in the order they came, and those put
// back after a failed send go before every later one; while not flowing the queue never holds
// more than its cap.
#include "discord/gateway/gateway_outbox.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "runtime/log.hpp"

namespace kiln::discord {

void GatewayOutbox::push(Json payload) {
    bool first_overflow = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            // The session is over; nothing would ever send it.
            return;
        }
        if (!flowing_ && payloads_.size() >= max_waiting_ && !payloads_.empty()) {
            payloads_.pop_front();
            first_overflow = !overflowing_;
            overflowing_ = true;
        }
        payloads_.push_back(std::move(payload));
    }
    if (first_overflow) {
        logger().warn("discord", "Gateway is disconnected and " + std::to_string(max_waiting_) +
                                     " payloads are waiting; dropping the oldest");
    }
}

void GatewayOutbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void GatewayOutbox::open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
}

void GatewayOutbox::clear() {
    std::lock_guard lock(mutex_);
    payloads_.clear();
    flowing_ = false;
    overflowing_ = false;
}

void GatewayOutbox::set_flowing(bool flowing) {
    std::lock_guard lock(mutex_);
    flowing_ = flowing;
    if (flowing) {
        overflowing_ = false;
    }
}

bool GatewayOutbox::empty() const {
    std::lock_guard lock(mutex_);
    return payloads_.empty();
}

bool GatewayOutbox::settled() const {
    std::lock_guard lock(mutex_);
    return payloads_.empty() && !in_flight_;
}

void GatewayOutbox::sent() {
    std::lock_guard lock(mutex_);
    in_flight_ = false;
}

std::deque<Json> GatewayOutbox::take(std::size_t count) {
    std::deque<Json> batch;
    std::lock_guard lock(mutex_);
    count = std::min(count, payloads_.size());
    in_flight_ = count > 0;
    for (std::size_t i = 0; i < count; ++i) {
        batch.push_back(std::move(payloads_.front()));
        payloads_.pop_front();
    }
    return batch;
}

void GatewayOutbox::put_back(std::deque<Json> payloads) {
    std::lock_guard lock(mutex_);
    in_flight_ = false;
    payloads_.insert(payloads_.begin(), std::make_move_iterator(payloads.begin()),
                     std::make_move_iterator(payloads.end()));
}

}  // namespace kiln::discord
