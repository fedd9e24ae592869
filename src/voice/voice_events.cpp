// Hand-over of a voice connection's results to the Lua thread.
//
// Invariants: items are delivered in push order; at most one drain task is posted at a time;
// after retire() nothing is delivered and no callback is held; the packet backlog is bounded.
#include "voice/voice_events.hpp"

#include <algorithm>
#include <vector>

#include "runtime/event_loop.hpp"
#include "runtime/log.hpp"

namespace kiln::discordvoice {

void VoiceEvents::set_lifecycle_callbacks(ReadyCallback on_ready, ErrorCallback on_error) {
    // Empty callbacks are stored as null so deliver can skip them with a pointer test.
    on_ready_ = on_ready ? std::make_shared<const ReadyCallback>(std::move(on_ready)) : nullptr;
    on_error_ = on_error ? std::make_shared<const ErrorCallback>(std::move(on_error)) : nullptr;
}

void VoiceEvents::set_packet_callback(PacketCallback callback) {
    on_packet_ = callback ? std::make_shared<const PacketCallback>(std::move(callback)) : nullptr;
    // The flag stays false after retire even when a callback is set later, because retired_ is
    // part of the test.
    wants_packets_ = on_packet_ != nullptr && !retired_;
}

void VoiceEvents::set_speaking_callback(SpeakingCallback callback) {
    on_speaking_ =
        callback ? std::make_shared<const SpeakingCallback>(std::move(callback)) : nullptr;
    wants_speaking_ = on_speaking_ != nullptr && !retired_;
}

void VoiceEvents::retire() {
    // Queued items are moved into this local and destroyed when the function returns, after the
    // lock is released. pending_packets_ is reset to match the now-empty queue.
    std::deque<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        retired_ = true;
        dropped.swap(items_);
        pending_packets_ = 0;
    }
    wants_packets_ = false;
    wants_speaking_ = false;
    on_ready_.reset();
    on_error_.reset();
    on_packet_.reset();
    on_speaking_.reset();
}

void VoiceEvents::push_ready() {
    push(Item(std::in_place_type<Ready>));
}

void VoiceEvents::push_error(Error error) {
    push(Item(std::in_place_type<Error>, std::move(error)));
}

void VoiceEvents::push_packet(VoiceRtpPacket packet) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (retired_) {
            return;
        }
        // At the bound, new packets are dropped rather than queued. The warning is logged once per
        // overflow run, and overflowing_ is cleared when a packet is accepted again, so a later
        // overflow warns again.
        if (pending_packets_ >= kMaxPendingPackets) {
            if (!overflowing_) {
                overflowing_ = true;
                logger().warn("discordvoice",
                              "Received voice packets are dropped: the Lua thread is not "
                              "taking them");
            }
            return;
        }
        overflowing_ = false;
        ++pending_packets_;
        items_.emplace_back(std::in_place_type<VoiceRtpPacket>, std::move(packet));
        // Only the first push after drain_posted_ is cleared posts a task; later pushes just queue
        // behind it.
        if (!drain_posted_) {
            drain_posted_ = true;
            post = true;
        }
    }
    if (post) {
        // The post happens outside the lock. The captured shared pointer keeps this object alive
        // until drain runs, even if the connection has dropped its own pointer.
        loop_.post([self = shared_from_this()] { self->drain(); });
    }
}

void VoiceEvents::push_speaking(std::uint32_t ssrc, std::string user_id, bool speaking) {
    push(Item(std::in_place_type<Speaking>, Speaking{ssrc, std::move(user_id), speaking}));
}

void VoiceEvents::push(Item item) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (retired_) {
            return;
        }
        // Ready, error and speaking items are not counted in pending_packets_ and are not bounded.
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

std::size_t VoiceEvents::pending() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void VoiceEvents::drain() {
    std::vector<Item> batch;
    {
        std::lock_guard lock(mutex_);
        // At most kBatch items are taken per task, and the rest are left for a reposted task, so a
        // large backlog does not hold the loop in one task.
        const std::size_t count = std::min(items_.size(), kBatch);
        batch.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // The count drops as packets leave the queue, so the bound covers only packets still
            // queued, not those in the batch being delivered.
            if (std::holds_alternative<VoiceRtpPacket>(items_.front())) {
                --pending_packets_;
            }
            batch.push_back(std::move(items_.front()));
            items_.pop_front();
        }
    }
    for (Item& item : batch) {
        // A callback may close the connection (retiring these events) or drop the handle.
        if (retired_.load()) {
            // The rest of this batch is discarded once a callback has retired the events.
            return;
        }
        deliver(item);
    }
    {
        std::lock_guard lock(mutex_);
        // The flag is cleared under the lock when nothing remains, so the next push posts a new
        // task. When items remain, the flag stays set and the repost below is the only pending
        // task.
        if (retired_ || items_.empty()) {
            drain_posted_ = false;
            return;
        }
    }
    loop_.post([self = shared_from_this()] { self->drain(); });
}

void VoiceEvents::deliver(Item& item) {
    if (auto* packet = std::get_if<VoiceRtpPacket>(&item)) {
        // The shared pointer is copied first, so the callback stays alive while it runs even if it
        // replaces itself or retires these events.
        if (const auto callback = on_packet_) {
            (*callback)(*packet);
        }
    } else if (auto* speaking = std::get_if<Speaking>(&item)) {
        if (const auto callback = on_speaking_) {
            (*callback)(speaking->ssrc, speaking->user_id, speaking->speaking);
        }
    } else if (std::holds_alternative<Ready>(item)) {
        if (const auto callback = on_ready_) {
            (*callback)();
        }
    } else if (auto* error = std::get_if<Error>(&item)) {
        if (const auto callback = on_error_) {
            (*callback)(*error);
        }
    }
}

}  // namespace kiln::discordvoice
